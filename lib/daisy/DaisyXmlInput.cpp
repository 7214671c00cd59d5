/*
 * Fetches attribute values whole even where the scanner's copy was cut. ReadWholeAttributeValue
 * compares that copy with the recorded length and turns to ReadBytesAt only when they differ. A
 * failed read leaves the string empty, so no partial value gets out.
 */
#include "lib/daisy/DaisyXmlInput.h"

#include <algorithm>
#include <cstring>

#include "lib/book/CKELMMLReader.h"

namespace kelm::daisy {

int ReadBytesAt(HANDLE file, DWORD offset, DWORD length, std::string& out)
{
    out.assign(length, '\0');
    // INVALID_SET_FILE_POINTER can also be a valid offset, so the last error decides.
    if (CKELMMLReader::SetFilePointer(file, static_cast<LONG>(offset), FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        out.clear();
        return KELMML_SEEK_FAILED;
    }
    DWORD read = 0;
    if (!CKELMMLReader::ReadFile(file, out.data(), length, &read) || read != length) {
        out.clear();
        return KELMML_READ_FAILED;
    }
    return KELMML_OK;
}

int ReadWholeAttributeValue(CKELMMLParser& parser, HANDLE file, int index, std::string& value)
{
    value.clear();
    const CAttributes* attribute = parser.GetAttrsElement(index);
    if (!attribute) return KELMML_NO_ITEM;
    const size_t length = static_cast<size_t>(std::max(attribute->m_iValueLength, 0));
    // A 300-byte value has at most 255 bytes here, so the file is read.
    if (std::strlen(attribute->m_szValue) == length) {
        value = attribute->m_szValue;
        return KELMML_OK;
    }
    // The list keeps 255 bytes of a value; the file has all of it.
    return ReadBytesAt(file, attribute->m_dwValueOffset,
                       std::min<DWORD>(static_cast<DWORD>(length), kMaxAttributeValueRead), value);
}

}  // namespace kelm::daisy
