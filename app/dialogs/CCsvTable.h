// A delimited text table (comma- or tab-separated headings and pages for the table-of-contents
// import): the whole file in one buffer, cut in place into rows and fields.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"

/// Rows and fields of one text file. Owns the buffer; every field is a pointer into it, valid
/// until the next Load or Clear. Quotes only keep separators and line feeds inside a field:
/// they stay in its text, as does a carriage return before a line feed (the caller removes
/// both as it needs). Not thread-safe.
class CCsvTable {
public:
    /// The fields of one row; a null pointer stands for an empty field.
    using Row = std::vector<char*>;

    /// The largest file read: its bytes and a terminator must fit an int.
    static constexpr uint64_t kMaxFileBytes = 0x7FFF'FFFE;

    explicit CCsvTable(char separator) noexcept : m_cSeparator(separator) {}
    virtual ~CCsvTable();
    CCsvTable(const CCsvTable&) = delete;
    CCsvTable& operator=(const CCsvTable&) = delete;

    virtual int GetRowCount() const noexcept;
    /// The row, or null for an index outside the table.
    virtual const Row* GetRow(int index) const noexcept;
    /// The field's text, or null for a null row, an index outside the row or an empty field.
    virtual char* GetField(const Row* row, int index) const noexcept;
    /// Drops every row and frees the buffer.
    virtual void Clear() noexcept;
    /// Reads the whole file (CP932 path) and parses it; one final line feed is dropped. 1 on
    /// success; 0, the table as it was, when the file cannot be opened, is empty, is larger
    /// than kMaxFileBytes, cannot be held or yields no bytes.
    virtual int Load(LPCSTR path);

protected:
    /// From `position` to `end`: the first `separator` outside double quotes (a quote toggles)
    /// becomes a terminator and the position after it is returned; null when `end` comes
    /// first (the current piece runs to the end).
    virtual char* NextField(char* position, char separator, const char* end) noexcept;
    /// Cuts the buffer's `lengthBytes` into rows at line feeds outside quotes, then each row
    /// into fields at the separator.
    virtual void Parse(size_t lengthBytes);

private:
    char m_cSeparator;
    std::unique_ptr<char[]> m_buffer;  // the text and a terminator
    std::vector<Row> m_rows;
};
