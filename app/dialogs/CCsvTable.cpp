/*
 * Load reads the file into a fresh buffer and replaces the old table only once bytes have arrived.
 * Parse then uses NextField twice, first to split the text into lines and then to split each line
 * into fields. Cuts are terminators written over the separators, so the rows hold pointers into
 * m_buffer, and the two have to be dropped and replaced together.
 */
#include "app/dialogs/CCsvTable.h"

#include <new>

#include "platform/WinFile.h"

CCsvTable::~CCsvTable() { CCsvTable::Clear(); }

int CCsvTable::GetRowCount() const noexcept { return static_cast<int>(m_rows.size()); }

const CCsvTable::Row* CCsvTable::GetRow(int index) const noexcept
{
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return nullptr;
    return &m_rows[static_cast<size_t>(index)];
}

char* CCsvTable::GetField(const Row* row, int index) const noexcept
{
    if (!row || index < 0 || static_cast<size_t>(index) >= row->size()) return nullptr;
    return (*row)[static_cast<size_t>(index)];
}

void CCsvTable::Clear() noexcept
{
    m_rows.clear();
    m_buffer.reset();
}

int CCsvTable::Load(LPCSTR path)
{
    // Only a regular file is opened: a FIFO or a device would block or never end.
    if (kelm::platform::GetPathKind(path) != kelm::platform::PathKind::File) return 0;
    kelm::platform::FileHandle file(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    DWORD sizeHigh = 0;
    const DWORD sizeLow = GetFileSize(file.Get(), &sizeHigh);
    // INVALID_FILE_SIZE can also be the real low half of a large size, so the last error decides.
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
    const uint64_t sizeBytes = (uint64_t{sizeHigh} << 32) | sizeLow;
    if (sizeBytes == 0 || sizeBytes > kMaxFileBytes) return 0;

    const auto length = static_cast<size_t>(sizeBytes);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
    if (!buffer) return 0;
    size_t got = 0;
    // A read may return fewer bytes than asked. When a later one fails or hits the end, the bytes
    // so far are still parsed.
    while (got < length) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), buffer.get() + got, static_cast<DWORD>(length - got), &read, nullptr) || read == 0)
            break;
        got += read;
    }
    if (got == 0) return 0;  // the buffer goes with it
    buffer[got] = '\0';
    // Without this, "a\n" would give a second, empty row. A file of just "\n" still gives one row
    // with one null field.
    if (buffer[got - 1] == '\n') buffer[--got] = '\0';

    Clear();
    m_buffer = std::move(buffer);
    Parse(got);
    return 1;
}

char* CCsvTable::NextField(char* position, char separator, const char* end) noexcept
{
    bool quoted = false;
    for (; position < end; ++position) {
        if (*position == '"') {
            quoted = !quoted;
        } else if (*position == separator && !quoted) {
            *position = '\0';
            return position + 1;
        }
    }
    return nullptr;
}

void CCsvTable::Parse(size_t lengthBytes)
{
    m_rows.clear();
    char* const text = m_buffer.get();
    const char* const textEnd = text + lengthBytes;
    // Lines first, each with its end, so a field walk never runs into the next line.
    struct Line {
        char* start;
        const char* end;
    };
    std::vector<Line> lines;
    for (char* line = text; line;) {
        char* next = NextField(line, '\n', textEnd);
        // The end is the terminator just written: "a,b\nc" gives "a,b" and "c".
        lines.push_back({line, next ? next - 1 : textEnd});
        line = next;
    }
    m_rows.reserve(lines.size());
    for (const Line& line : lines) {
        Row row;
        for (char* field = line.start; field;) {
            char* next = NextField(field, m_cSeparator, line.end);
            // NextField has to run first, since its cut is what makes *field zero: "a,,b" gives a,
            // null, b. In "a," the second field starts at the line's end and is null too.
            row.push_back(field < line.end && *field ? field : nullptr);  // empty once cut
            field = next;
        }
        m_rows.push_back(std::move(row));
    }
}
