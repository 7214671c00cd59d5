// The text-to-audio job: renders a text file into a WAV file line by line with a voice the
// user picks, reporting progress to a window by posted messages. The voice plug-in's
// text-to-audio entries (platform/VoicePluginAbi.h) drive the one job of the library.
//
// Design notes:
// (1) Lifecycle: Open picks the voice (the chosen mode, on the wave device); Start opens a
//     file destination with a copy of it and hands over the first line; Next hands over the
//     next one each time the engine has finished the last (kText2AudioLineDone); CloseFile
//     completes the WAV file. A later Start on another text and wave file reuses the voice.
// (2) Text: a file starting with FF FE is UTF-16LE and goes to the engine as it is, without
//     the mark; any other file is CP932 and is converted. Lines end at a line feed; a
//     carriage return before it is dropped. A line of white space only is empty: it is
//     never handed over but counts for the percentage. The line count is one more than the
//     number of line feeds after the first character, a final line feed appended, so three
//     lines each ending in a line feed count five (progress 20, 40, 60, then 100).
// (3) A text with no line to hand over still gets one kText2AudioLineDone after Start, so a
//     caller that waits for it before calling Next is never left waiting; Next then answers
//     0 and the file closes as a WAV without samples.
// (4) Threads: the operations run on the caller's thread; the engine calls the two sinks on
//     its own thread, and they only post to the notify window (posted, so a window that is
//     gone costs nothing). The sinks are reference counted and outlive the engine's use.
#pragma once

#include <memory>
#include <string>

#include "platform/VoicePluginAbi.h"
#include "plugins/voice-sapi4/CTTSMode.h"

class CVIFDlg;

/// A text file of this many bytes or more is refused unread.
inline constexpr DWORD kText2AudioMaxFileBytes = 0x10000000;  // 256 MiB
/// The real-time value the file destination is given: the engine renders as fast as it can.
inline constexpr WORD kText2AudioRealTime = 0xFF00;

class CText2Audio {
public:
    /// `guidance` is the plug-in's voice interface (it may be closed): its voice is the
    /// second choice of the initial voice and says "OK" or "Cancel".
    explicit CText2Audio(CVIFDlg* guidance);
    /// Closes the file (CloseFile).
    ~CText2Audio();
    CText2Audio(const CText2Audio&) = delete;
    CText2Audio& operator=(const CText2Audio&) = delete;

    /// Lets the user pick the job's voice in the voice choice dialog (template 126 of
    /// `resources`, owned by `owner`), starting from the voice saved under `subKey`, else a
    /// copy of the guidance voice, else the default voice. OK: the choice is saved under
    /// `subKey` and kept, 0; Cancel: the guidance voice is opened again from its settings,
    /// -1; no voice at all: -1 without a dialog. With `speak` the guidance voice says "OK"
    /// or "Cancel" before it returns.
    int Open(HWND owner, HMODULE resources, BOOL speak, const char* subKey);
    /// Starts rendering `textPath` into `wavePath` (CP932 paths) for `notify`, after closing
    /// a file an earlier Start left open: 0 started; -1 no voice; -2 the destination or
    /// the wave file cannot be made; -3 out of memory; -4 the text file cannot be read or
    /// is kText2AudioMaxFileBytes or larger; -5 the notify sink cannot be registered. A
    /// failure leaves no file open and keeps the voice.
    int Start(HWND notify, const char* textPath, const char* wavePath);
    /// Hands over the next line that is not empty: 1; 0 when none is left (kText2AudioProgress
    /// with 100 is posted).
    int Next();
    /// Completes and closes the WAV file and forgets the text. Nothing when none is open.
    void CloseFile();

    /// Whether a voice has been picked.
    bool HasVoice() const { return m_pChosen != nullptr; }

    /// The text of a file's bytes as the job reads it (design note 2), line feeds kept.
    static std::u16string DecodeText(const std::string& bytes);

private:
    class Sink;

    void Post(WPARAM what, LPARAM value) const;
    /// Reads the text file: 0, or -4 / -3.
    int ReadText(const char* textPath);

    CVIFDlg* m_pGuidance;
    HWND m_hNotify = nullptr;
    std::unique_ptr<CTTSMode> m_pChosen;   // on the wave device
    std::unique_ptr<CTTSMode> m_pFileMode; // a copy on the file destination
    IAudioFile* m_pFile = nullptr;
    // Both sinks in one object: kText2AudioStarted on the start of audio, kText2AudioLineDone
    // when the engine has finished a line.
    Sink* m_pSink = nullptr;
    DWORD m_dwKey = 0;
    std::u16string m_text;  // ends with a line feed
    size_t m_position = 0;
    int m_nLines = 0;
    int m_nConsumed = 0;
    std::u16string m_line;  // the line handed over, kept until it is done
};
