// The NCC reader as the NCC object model sees it: the head's metadata and the body's
// navigation elements, forwards and backwards, with link details and texts on demand.
#pragma once

#include "lib/daisy/DaisyRecords.h"
#include "platform/WinTypes.h"

/// Reads an open ncc.html given by the caller, who keeps the handle (never closed here).
/// Results: 0 success, 1 or 2 a boundary where stated, else a negative error; errors of
/// the XML scanner pass through unchanged. Two readers on one handle share its file
/// position, so their callers serialise them.
class ISecFileAnalyze {
public:
    ISecFileAnalyze() noexcept = default;
    ISecFileAnalyze(const ISecFileAnalyze&) = delete;
    ISecFileAnalyze& operator=(const ISecFileAnalyze&) = delete;
    /// 0.
    virtual ~ISecFileAnalyze();

    /// 1: starts the scanner at offset (mode 0 from the start of the file, 2 from its end).
    virtual int StartAnalyze(HANDLE file, DWORD offset, int mode) = 0;
    /// 2: the next element after the current position; 1 at the body's end tag.
    virtual int GetNextElement(HANDLE file, CDaisyElement* element) = 0;
    /// 3: the element before the current position; 2 at the body's start tag.
    virtual int GetPrevElement(HANDLE file, CDaisyElement* element) = 0;
    /// 4: the head's metadata (the record is Init-ed first).
    virtual int GetBookInformation(HANDLE file, CBookInformation* info) = 0;
    /// 5: the element's link details; information may be null to settle the element only.
    virtual int GetElementInformation(HANDLE file, CDaisyElement* element, CDaisyInformation* information) = 0;
    /// 6: the element's text into buffer (at most size - 1 bytes and a NUL).
    virtual int GetCharacters(HANDLE file, CDaisyElement* element, char* buffer, int size) = 0;
};
