// The reader of a DAISY 2.0 / 2.02 book's SMIL files: the head's times and titles, the
// body's phrase elements in either direction with their details on demand, searches for an
// element by attribute value, and sums of clip durations between two places of a file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/book/CKELMMLParser.h"
#include "lib/daisy/IPhrFileAnalyze.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Phrase element kinds the reader stores in CPhraseInformation::m_byKind. A par's low four
/// bits are always 5; its high four bits name the skippable structure its last
/// "system-required" attribute asks for.
inline constexpr BYTE SMIL_KIND_AUDIO = 3;           ///< audio, reached by stepping
inline constexpr BYTE SMIL_KIND_TEXT = 4;
inline constexpr BYTE SMIL_KIND_PAR = 0x05;
inline constexpr BYTE SMIL_KIND_PAR_FOOTNOTE = 0x35;
inline constexpr BYTE SMIL_KIND_PAR_SIDEBAR = 0x45;
inline constexpr BYTE SMIL_KIND_PAR_PRODNOTE = 0x55;
inline constexpr BYTE SMIL_KIND_PAR_PAGENUMBER = 0x65;
inline constexpr BYTE SMIL_KIND_AUDIO_FOUND = 6;     ///< audio, found by an attribute value
inline constexpr BYTE SMIL_KIND_ANCHOR_OPEN = 7;     ///< a start tag
inline constexpr BYTE SMIL_KIND_ANCHOR_CLOSE = 8;    ///< a end tag

/// Results beside the scanner's codes, which pass through unchanged.
inline constexpr int SMIL_BODY_END = 1;              ///< stepping forward met the body's end
inline constexpr int SMIL_BODY_START = 2;            ///< stepping backward met the body's start
inline constexpr int SMIL_NO_RECORD = -1;            ///< a null record was given
inline constexpr int SMIL_ANCHOR_WITHOUT_START = -24;
inline constexpr DWORD SMIL_NOT_FOUND = 0xFFFFFFFF;  ///< searches: nothing found

/// Reads SMIL files through one XML scanner whose position is the reader's position. The
/// caller opens and closes the files; every operation takes the handle. Tag and attribute
/// names compare without regard to ASCII case. Texts keep the bytes of the file (no
/// character set is converted); references ("&amp;", "&#233;") are decoded, in the code page
/// the file's XML declaration names, which the reader learns whenever it reads a file from
/// its start (GetSectionInformation, SetStartPhrase); until then only references to ASCII
/// characters are decoded. A value too long for a record's text (260 bytes with the NUL)
/// leaves that text empty, never a cut file name; times that are not clock values are left
/// "not known" (0xFFFFFFFF).
///
/// GetSectionInformation, the two steps and AnalyzePhraseElement hold the reader's lock; the
/// other operations do not. One caller thread at a time: they all move the one position.
class CSmilFileAnalyze : public IPhrFileAnalyze {
public:
    CSmilFileAnalyze();
    ~CSmilFileAnalyze() override;

    /// Reads the head from the file's start: the meta names ending in "totalElapsedTime" /
    /// "total-elapsed-time" and "timeInThisSmil" / "time-in-this-smil" give the times,
    /// "dc:title" the caption, another name ending in "title" the title, one ending in
    /// "generator" the generator. The whole head is read. When the file's own time is still
    /// not known, the first seq with a "dur" before any audio gives it. Identifier and
    /// charset are not filled. 0, or the scanner's error.
    int GetSectionInformation(HANDLE file, CSectionInformation* info) override;
    /// Restarts the scanner at offset (mode FILE_BEGIN or FILE_END; offset -1 from the start
    /// is the end); with step != 0 reads one item and returns that read's status instead.
    int SetPhraseElementOffset(HANDLE file, LONG offset, DWORD mode, int step) override;
    /// The next par, text, audio, a start or a end tag: kind and offset set, 0. 1 at the
    /// body's or the smil's end tag or the end of the file; a scanner error. An empty anchor
    /// ("<a .../>") encloses nothing and is passed over in both directions.
    int GetNextPhraseElement(HANDLE file, CPhraseInformation* phrase) override;
    /// The previous one (the same tags, met backwards); 2 at the body's start tag or the
    /// start of the file; a scanner error.
    int GetPrevPhraseElement(HANDLE file, CPhraseInformation* phrase) override;
    /// Details of the element at the phrase's offset, by its kind. Audio (3 or 6): source :=
    /// src, value := id, clip begin and end (each 0xFFFFFFFF when absent or not a clock value;
    /// a foreign book's clip may end before it begins: count it 0, as CalcuElapsedMills
    /// does). Text and par: clips 0, value := id ("" when none). Anchor start: clips 0,
    /// value := href. Anchor end: clips 0, value := the href of the nearest a start tag
    /// before it (SMIL_ANCHOR_WITHOUT_START when the body starts first); the scanner is left
    /// on the end tag. Other kinds: nothing. 0; -30 when no element of the kind's name starts
    /// at the offset; a scanner error.
    int AnalyzePhraseElement(HANDLE file, CPhraseInformation* phrase) override;
    /// Finds by halving the occurrence of `key` followed by the hexadecimal number keyArg
    /// (ids such as "phrase_00000a"), then the element bearing `value` forward from just
    /// before it, as the other overload. SMIL_NOT_FOUND when either fails.
    DWORD GetSpecifiedValueOffset(HANDLE file, LPCSTR value, LPCSTR key, int keyArg,
                                  CPhraseInformation* phrase) override;
    /// The nearest par, text or audio element having an attribute whose whole value is
    /// `value`, at or after offset (forward != 0) or before it (forward == 0); other elements
    /// bearing the value are passed over. It becomes current and fills the phrase: par /
    /// text: value := the searched value, their kind, clips 0; audio: kind 6 and the audio
    /// details; elapsed := 0xFFFFFFFF; offset := the element's. Returns its offset, or
    /// SMIL_NOT_FOUND.
    DWORD GetSpecifiedValueOffset(HANDLE file, LONG offset, LPCSTR value, CPhraseInformation* phrase,
                                  int forward) override;
    /// Elapsed ms at the element that starts at `limit`, from `base`, the elapsed ms at
    /// `offset` (-1: the end of the file): forward, base plus the clips of the audio
    /// elements in [offset, limit); backward, base minus those in [limit, offset), so both
    /// directions agree. A clip that ends before it begins counts 0 (traced). 0 when a clip
    /// lacks a time or its time is not a clock value, or on a scanner error; a result below
    /// 0 is held at 0 and one above 0xFFFFFFFF at 0xFFFFFFFF (traced).
    DWORD CalcuElapsedMills(HANDLE file, LONG offset, DWORD base, DWORD limit, int forward) override;
    /// Leaves the scanner on the body's start tag (inside smil): 1; 0 when a smil or body
    /// end tag, the end of the file or an error comes first.
    int SetStartPhrase(HANDLE file) override;
    /// Leaves the scanner where the forward walk from SetStartPhrase ends (the first body or
    /// smil end tag after the body's start, else the end of the file), so that the backward
    /// walk meets the same elements: 1; 0 when there is no body or on an error.
    int SetEndPhrase(HANDLE file) override;

private:
    struct Clip;

    /// The code page of `file`'s references: learnt from its declaration, else 0.
    UINT CodePageOf(HANDLE file) const noexcept;
    /// Notes the encoding named by the current tag when it is the XML declaration.
    void NoteDeclaration(HANDLE file);
    /// The whole value of the current tag's attribute (1-based), re-read from the file when
    /// the scanner's copy was cut, as the file holds it.
    std::string RawAttributeValue(HANDLE file, int index);
    /// The same with its references decoded.
    std::string AttributeValue(HANDLE file, int index);
    /// The value of the current tag's first attribute named `name` (whole name, any case);
    /// "" with *found false when there is none.
    std::string NamedValue(HANDLE file, LPCSTR name, bool* found);
    /// The identifier in attribute `index` of the current tag, as AttributeValue reads it;
    /// empty for one holding a reference, which no search by identifier can find.
    std::string IdentifierValue(HANDLE file, int index);
    /// The kind of the current par tag from its system-required attributes.
    BYTE ParKind();
    /// The kind of the current start tag named `name`: par, text, audio or anchor; 0 for
    /// any other.
    BYTE StartTagKind(std::string_view name);
    /// True when the current item is an empty-element tag ("<a/>") or the end the scanner
    /// adds for one.
    bool IsEmptyElementItem(HANDLE file);
    /// The next (forward) or previous phrase element, as the two steps give it.
    int StepPhraseElement(HANDLE file, CPhraseInformation* phrase, bool forward);
    /// Makes the element at `offset` current when it is named `name`; 0, -30 or a scanner
    /// error.
    int PositionOn(HANDLE file, DWORD offset, LPCSTR name);
    /// Audio details of the current tag into the phrase.
    void ReadAudio(HANDLE file, CPhraseInformation* phrase);
    /// Clip times of the current audio tag.
    Clip ReadClip();
    void ReadMeta(HANDLE file, CSectionInformation* info);

    std::unique_ptr<CKELMMLParser> m_pParser;
    CRITICAL_SECTION m_lock;
    HANDLE m_hDeclaredFile = INVALID_HANDLE_VALUE;  ///< the file m_uCodePage belongs to
    UINT m_uCodePage = 0;
};
