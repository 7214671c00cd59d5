// The cancel flag that long operations (the DAISY analysers and converters) inherit and poll.
#pragma once

#include <atomic>

/// A cancel flag: 0 after construction. Any thread may set it while the operation's own
/// thread polls it. Not copyable (an operation's flag is its own).
class CCommonFlg {
public:
    CCommonFlg() noexcept = default;
    virtual ~CCommonFlg();
    CCommonFlg(const CCommonFlg&) = delete;
    CCommonFlg& operator=(const CCommonFlg&) = delete;

    /// Sets the flag (nonzero asks the operation to stop).
    void SetCancelFlg(int flag) noexcept { m_iCancelFlg.store(flag); }
    /// Reads the flag.
    [[nodiscard]] int GetCancelFlg() const noexcept { return m_iCancelFlg.load(); }

private:
    std::atomic<int> m_iCancelFlg{0};
};
