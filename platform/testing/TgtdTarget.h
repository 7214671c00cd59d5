// tgtd (Debian's tgt) serving one ISO image as an iSCSI cd unit on 127.0.0.1: a SCSI
// device that nobody here wrote, to hold our drives' answers against. Test code only.
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/testing/TestSupport.h"

namespace kelm::testing {

/// Starts its own tgtd in the foreground on a free port, with a control port of its own,
/// adds one target whose LUN 1 is the image (device type cd) and lets only 127.0.0.1 in.
/// The destructor deletes the target (--force) and the system, then waits for tgtd to end
/// (tgtd ignores SIGTERM while it has targets), and kills its own pid when it does not.
/// When tgtd cannot run here, Ok() is false and Why() says why (tests skip with it).
class TgtdTarget {
public:
    explicit TgtdTarget(const std::string& isoPath);
    ~TgtdTarget();
    TgtdTarget(const TgtdTarget&) = delete;
    TgtdTarget& operator=(const TgtdTarget&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Why() const { return m_why; }
    /// "iscsi://127.0.0.1:<port>/<target name>/1", the form the drive file takes.
    std::string Url() const;

private:
    CommandResult Admin(const std::string& arguments) const;
    bool Fail(const std::string& why);
    void Stop();

    TempDir m_folder;  // tgtd's log
    pid_t m_pid = -1;
    int m_controlPort = 0;
    int m_portalPort = 0;
    std::string m_targetName;
    bool m_ok = false;
    std::string m_why;
};

/// An ISO that genisoimage makes from WriteIsoSourceTree (platform/testing/IsoImage.h),
/// served by tgtd: the unit a test suite holds its drives against. Why() says why not,
/// when genisoimage or tgtd cannot run here.
class TgtdIsoUnit {
public:
    explicit TgtdIsoUnit(size_t bigBytes = 300 * 1024);
    ~TgtdIsoUnit();
    TgtdIsoUnit(const TgtdIsoUnit&) = delete;
    TgtdIsoUnit& operator=(const TgtdIsoUnit&) = delete;

    const std::string& Why() const { return m_why; }
    const std::string& Iso() const { return m_iso; }
    /// The unit's URL (valid when Why() is empty).
    std::string Url() const { return m_target ? m_target->Url() : std::string(); }

private:
    TempDir m_folder;
    std::string m_iso;
    std::unique_ptr<TgtdTarget> m_target;
    std::string m_why;
};

}  // namespace kelm::testing
