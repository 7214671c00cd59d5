// The SMIL reader as the SMIL phrase object model sees it: a section's head, the body's
// phrase elements in either direction, searches by attribute value and sums of clips.
#pragma once

#include "lib/daisy/DaisyRecords.h"
#include "platform/WinTypes.h"

/// Reads an open SMIL file given by the caller, who keeps the handle (never closed here).
/// Integer results are 0 for success or a negative error (the XML scanner's pass through);
/// offsets are byte offsets in the file, 0xFFFFFFFF when nothing was found. One caller
/// thread at a time: every operation moves the one scanner position.
class IPhrFileAnalyze {
public:
    IPhrFileAnalyze() noexcept = default;
    IPhrFileAnalyze(const IPhrFileAnalyze&) = delete;
    IPhrFileAnalyze& operator=(const IPhrFileAnalyze&) = delete;
    /// 0.
    virtual ~IPhrFileAnalyze();

    /// 1: times, titles and generator of the head (the caller sets both times to -1 first).
    virtual int GetSectionInformation(HANDLE file, CSectionInformation* info) = 0;
    /// 2: restarts the scanner at offset (mode 0 from the start, 2 from the end); with step
    /// non-zero one further item is read.
    virtual int SetPhraseElementOffset(HANDLE file, LONG offset, DWORD mode, int step) = 0;
    /// 3: the next phrase element; 1 at the body's end tag.
    virtual int GetNextPhraseElement(HANDLE file, CPhraseInformation* phrase) = 0;
    /// 4: the previous phrase element; 2 at the body's start tag.
    virtual int GetPrevPhraseElement(HANDLE file, CPhraseInformation* phrase) = 0;
    /// 5: reads the details of the element at phrase's offset by its kind.
    virtual int AnalyzePhraseElement(HANDLE file, CPhraseInformation* phrase) = 0;
    /// 6: binary search for key, then the element bearing value from there.
    virtual DWORD GetSpecifiedValueOffset(HANDLE file, LPCSTR value, LPCSTR key, int keyArg,
                                          CPhraseInformation* phrase) = 0;
    /// 7: the nearest element at or after offset (forward != 0), or before it (forward == 0),
    /// having an attribute whose value is value.
    virtual DWORD GetSpecifiedValueOffset(HANDLE file, LONG offset, LPCSTR value, CPhraseInformation* phrase,
                                          int forward) = 0;
    /// 8: base plus (forward) or minus the clip lengths of the audio elements between offset
    /// and limit: the elapsed time at the element at limit; 0 when a clip lacks a time.
    virtual DWORD CalcuElapsedMills(HANDLE file, LONG offset, DWORD base, DWORD limit, int forward) = 0;
    /// 9: scanner at the body's start; 1, or 0 when there is no body.
    virtual int SetStartPhrase(HANDLE file) = 0;
    /// 10: scanner at the body's (or smil's) end tag; 1, or 0 when there is none.
    virtual int SetEndPhrase(HANDLE file) = 0;
};
