/*
 * Gives each section of a book one audio file of its own, numbered in section order. Start runs
 * CleanupMain on a thread, which reads the sections into memory, marks those that must be encoded
 * anew, joins or moves the audio section by section and finally renames the files. The new file is
 * in place before phrases are pointed at it. m_named and m_useCounts track which phrases still
 * name a file and must follow each change to the book. Progress and the final code reach the sink
 * on that thread.
 */
#include "app/dialogs/CCleanupAudio.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "app/dialogs/CPauseDetector.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"

namespace {

using kelm::platform::TraceFormat;

// These reach the sink's Finished. Other negative results inside the run, such as -1, -4 and -5,
// are folded into kFailed by CleanupMain.
constexpr int kCancelled = -3;
constexpr int kFailed = -8;
constexpr int kTooLarge = -999;
// Slack when times are compared: a file of 10,080 ms fits a section of 10,000 ms, one of 10,101 ms
// does not.
constexpr DWORD kTolerableMs = 100;

bool FileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool EndsWithNoCase(const std::string& text, const CString& ending)
{
    // An empty ending matches nothing, and the length test keeps the pointer inside the text.
    const size_t n = ending.GetLength();
    if (n == 0 || text.size() < n) return false;
    return strncasecmp(text.c_str() + text.size() - n, static_cast<const char*>(ending), n) == 0;
}

DWORD SamplesToMs(uint64_t samples, DWORD rate)
{
    // Rounds to the nearest millisecond: 60 samples at 22,050 Hz are 2.72 ms and give 3. The
    // product is 64 bits wide; `rate` must not be 0.
    return static_cast<DWORD>((samples * 1000 + rate / 2) / rate);
}

}  // namespace

CCleanupAudio::CCleanupAudio(ICleanupAudioSink* sink, BOOL strict)
    : m_pSink(sink), m_bStrict(strict), m_hCancel(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CCleanupAudio::~CCleanupAudio()
{
    // The thread uses this object and polls the event, so it is joined before the handle is
    // closed.
    if (m_thread.joinable()) {
        Cancel();
        m_thread.join();
    }
    if (m_hCancel != nullptr) CloseHandle(m_hCancel);
}

void CCleanupAudio::SetFileSizeLimit(uint64_t bytes)
{
    m_maxFileBytes = bytes;
}

void CCleanupAudio::SetStartPoint(int sectionId, int audioNumber)
{
    // The clean-up begins after this section, not with it. The number is the one the book's
    // counter is set back to before the renaming. Call this before Start, because the thread reads
    // both without a lock.
    m_iStartSection = sectionId;
    m_iRestoredAudioNumber = audioNumber;
}

int CCleanupAudio::Start(LPCSTR bookPath)
{
    // The thread stays joinable after it has ended, so one object runs one clean-up; a second
    // Start returns 0.
    if (m_thread.joinable()) return 0;
    TraceFormat("##### ClenupAudio #####");
    // Copied before the thread starts, so the caller's buffer need not outlive the call.
    m_strBookPath = bookPath != nullptr ? bookPath : "";
    m_thread = std::thread([this] { CleanupMain(); });
    return 1;
}

void CCleanupAudio::Cancel()
{
    if (m_hCancel != nullptr) SetEvent(m_hCancel);
}

bool CCleanupAudio::Cancelled() const
{
    return m_hCancel != nullptr && WaitForSingleObject(m_hCancel, 0) == WAIT_OBJECT_0;
}

void CCleanupAudio::ReportProgress(int done)
{
    if (m_pSink != nullptr) m_pSink->Progress(done + m_iProgressBase, m_iProgressTotal);
}

int CCleanupAudio::Finish(int code)
{
    // CleanupMain closes a book it has opened before it comes here, so the sink is told only once
    // the book is closed.
    if (m_pSink != nullptr) m_pSink->Finished(code);
    return code;
}

std::string CCleanupAudio::AudioPath(const std::string& name) const
{
    // No separator is put in, so m_strAudioDir must end with its own.
    return m_strAudioDir + name;
}

int CCleanupAudio::CleanupMain()
{
    // Opening a missing project would create one: a path that names no file is refused.
    if (!FileExists(m_strBookPath)) return Finish(kFailed);
    CMyBook book;
    IMDBOOK_PRJ_INFO project;
    if (book.Open(m_strBookPath.c_str(), &project) != 1 || book.IsReadOnly()) {
        book.CloseBook();
        return Finish(kFailed);
    }
    m_strAudioDir = book.GetAudioDir();
    // A relative audio folder is taken from the book's folder; an empty one stays empty.
    if (!m_strAudioDir.empty() && m_strAudioDir.front() != '/') {
        const std::string folder(static_cast<const char*>(book.GetBookFolder()));
        m_strAudioDir = (folder.empty() ? std::string() : folder + "/") + m_strAudioDir;
    }
    // With 10 phrases counted the total is 11. The first report is -1 + 1 = 0, and the tenth
    // phrase, index 9, reports 10.
    m_iProgressTotal = static_cast<int>(book.GetPhraseCountFrom(m_iStartSection)) + 1;
    m_iProgressBase = 1;
    ReportProgress(-1);

    KELMSOUNDINFO format{};
    book.GetSoundInfo(&format);
    switch (format.dwCodingKind) {
    case KELM_CODING_PCM:
    case KELM_CODING_ADPCM: m_strExtension = ".wav"; break;
    case KELM_CODING_MP3: m_strExtension = ".mp3"; break;
    case KELM_CODING_TVQ: m_strExtension = ".tvq"; break;
    default: m_strExtension = ""; break;
    }
    // Set from the sample size whatever the coding, since decoded blocks are counted in these
    // units: 2 channels of 2 bytes at 44,100 Hz give 4 and 176,400.
    format.dwBlockAlign = format.dwChannels * format.dwBytesPerSample;
    format.dwAvgBytesPerSec = format.dwSamplesPerSec * format.dwBlockAlign;
    // A strict run handles PCM books only. A book turned away here is left as it was and reported
    // with 0, not as a failure.
    if ((format.dwCodingKind != KELM_CODING_PCM && m_bStrict) || m_strExtension.IsEmpty()) {
        book.CloseBook();
        return Finish(0);
    }
    if (!ReadSections(book)) {
        book.CloseBook();
        return Finish(kFailed);
    }
    // False means a cancel or a strict run that found an unsuitable file. No audio has been
    // changed yet, and the second case ends with 0.
    if (!CheckSectionAudio(book, format)) {
        book.CloseBook();
        return Finish(Cancelled() ? kCancelled : 0);
    }
    m_pDetector = std::make_unique<CPauseDetector>();
    const int result = CreateSectionAudio(book, format);
    m_pDetector.reset();
    book.CloseBook();
    if (result == kTooLarge) return Finish(kTooLarge);
    if (result < 0) return Finish(kFailed);
    // A cancel that came too late to stop anything is still reported as kCancelled.
    return Finish(result > 0 || Cancelled() ? kCancelled : 0);
}

bool CCleanupAudio::ReadSections(CMyBook& book)
{
    // The whole book is read first: the checks need every phrase of every section, and the
    // walk must not share the model's iteration with the writes that follow.
    m_sections.clear();
    if (book.OpenSection(0, nullptr) != 0) return false;
    IMDBOOK_SEC_INFO sectionInfo;
    int r;
    while ((r = book.RequestNextSection(&sectionInfo)) >= 0) {
        Section section;
        section.id = sectionInfo.iSectionID;
        section.duration = sectionInfo.dwDuration;
        m_sections.push_back(std::move(section));
    }
    // -2 marks the regular end of the list; another negative value means reading broke off.
    if (r != -2) return false;
    // With sections 3, 5 and 8 and a start point of 5 this becomes 2, so only 8 is processed. An
    // id that is not found leaves 0, and the whole book is done.
    m_firstProcessed = 0;
    for (size_t s = 0; s < m_sections.size(); ++s) {
        Section& section = m_sections[s];
        if (section.id == m_iStartSection) m_firstProcessed = s + 1;
        if (book.OpenSection(section.id, nullptr) != 0 || book.OpenPhrase(0, nullptr) != 0) return false;
        IMDBOOK_PHR_INFO info;
        while ((r = book.RequestNextPhrase(&info)) >= 0)
            section.phrases.push_back({info.iPhraseID, info.dwStart, info.dwInner, info.dwEnd,
                                       std::string(static_cast<const char*>(info.strAudioName))});
        if (r != -2) return false;
    }
    // Counts the phrases of all sections, also those before the start point, so that their files
    // are not taken for unused ones.
    m_named.clear();
    for (const Section& section : m_sections)
        for (const Phrase& phrase : section.phrases) ++m_named[phrase.file];
    return true;
}

int CCleanupAudio::FileMatchesBook(const char* path, const KELMSOUNDINFO& format)
{
    // The ending alone does not settle it, as PCM and ADPCM share ".wav"; the format is compared
    // too. A file that cannot be opened counts as different.
    if (path == nullptr || !EndsWithNoCase(path, m_strExtension)) return 0;
    KELMSOUNDINFO source{};
    int same = 0;
    if (m_reader.OpenConvert(path, &source, nullptr) >= 0) same = m_reader.IsSameFormat(&format);
    m_reader.Close();
    return same;
}

bool CCleanupAudio::CheckSectionAudio(CMyBook&, const KELMSOUNDINFO& format)
{
    m_rebuild.assign(m_sections.size(), 0);
    // Remembers results by name, so a file shared by hundreds of phrases is opened for this test
    // just once. An empty name fails without being opened.
    std::unordered_set<std::string> tested, failed;
    auto test = [&](const std::string& name) {
        if (tested.insert(name).second && (name.empty() || !FileMatchesBook(AudioPath(name).c_str(), format)))
            failed.insert(name);
        return failed.count(name) == 0;
    };
    for (size_t s = 0; s < m_sections.size(); ++s) {
        const Section& section = m_sections[s];
        if (section.phrases.empty()) continue;
        int rebuild = 0;
        const Phrase& first = section.phrases.front();
        const DWORD playTime = first.file.empty() ? 0 : m_reader.GetPlayTime(AudioPath(first.file).c_str());
        // The smaller is taken from the larger because DWORD subtraction would wrap below zero.
        const DWORD difference = playTime > section.duration ? playTime - section.duration : section.duration - playTime;
        if (difference > kTolerableMs) {
            // The result is not needed for this section, which is rebuilt anyway, but a failure is
            // remembered for the strict check below.
            test(first.file);
            rebuild = 1;
        }
        // A section can keep its file only if it starts within the first 100 ms and the file has
        // the book's format.
        if (first.start < kTolerableMs) {
            if (!test(first.file)) rebuild = 1;
        } else {
            rebuild = 1;
        }
        for (size_t p = 1; p < section.phrases.size(); ++p) {
            if (Cancelled()) return false;
            const Phrase& phrase = section.phrases[p];
            const Phrase& previous = section.phrases[p - 1];
            if (rebuild == 0) {
                // Phrases must follow one another without a gap in one file: 0 to 1500 and then
                // 1500 to 3200 may stay, while a start at 1510 forces a rebuild.
                if (phrase.start == previous.end && phrase.file == previous.file)
                    test(phrase.file);
                else
                    rebuild = 1;
            }
            // A strict clean-up vouches for every file before it changes anything.
            if (m_bStrict) test(phrase.file);
        }
        if (m_bStrict) test(first.file);
        // One use for each phrase. The counts later decide whether a source file can go or is
        // still needed by another section.
        for (const Phrase& phrase : section.phrases) m_useCounts.Add(phrase.file.c_str(), 0);
        m_rebuild[s] = rebuild;
        if (m_bStrict && !failed.empty()) return false;
    }
    return !Cancelled();
}

int CCleanupAudio::CreateSectionAudio(CMyBook& book, const KELMSOUNDINFO& format)
{
    m_iPhraseCounter = 0;
    TraceFormat(" CreateSectionAudio");
    for (size_t s = m_firstProcessed; s < m_sections.size(); ++s) {
        // A section is done whole or not at all: cancelling is answered between sections.
        if (Cancelled()) return 1;
        // The first failure ends the run; sections joined before it stay joined.
        const int result = JoinSectionAudio(book, format, m_rebuild[s] != 0, m_sections[s]);
        if (result != 0) return result;
    }
    m_iProgressBase += m_iProgressTotal - 1;
    // Renaming needs a second pass because, during the first, a final number may still belong to
    // the audio of a section not yet joined. The counter goes back so that numbering starts over.
    if (book.SetLastAudioNumber(m_iRestoredAudioNumber) != 0) return -1;
    TraceFormat(" RenameAudioFiles");
    int result = 0;
    // A cancel is not looked at here, so the renaming runs to its end or to the first failure.
    for (size_t s = m_firstProcessed; s < m_sections.size() && result == 0; ++s)
        result = RenameSectionAudio(book, m_sections[s]);
    return result;
}

int CCleanupAudio::JoinSectionAudio(CMyBook& book, const KELMSOUNDINFO& format, bool rebuild, Section& section)
{
    if (section.phrases.empty()) {
        TraceFormat(" Phrase none");
        return 0;
    }
    // A number the book hands out should name no phrase; one that still does (a book whose
    // counter fell behind its names) is passed over, so its file stays.
    std::string name;
    do {
        CString next;
        if (book.GetNextAudioName(next) != 0) return -1;
        name = std::string(static_cast<const char*>(next)) + static_cast<const char*>(m_strExtension);
    } while (NamedByAnyPhrase(name));
    const std::string target = AudioPath(name);
    TraceFormat("  Section(%d) %s%s", section.id, target.c_str(), rebuild ? " Clean" : "");
    return rebuild ? RebuildSection(book, format, section, name, target) : MoveSection(book, section, name, target);
}

bool CCleanupAudio::NamedByAnyPhrase(const std::string& name) const
{
    // Uses find, so that asking adds no entry. Names whose count fell to 0 remain in the map,
    // hence the second test.
    const auto found = m_named.find(name);
    return found != m_named.end() && found->second > 0;
}

bool CCleanupAudio::WritePhrases(CMyBook& book, const Section& before, const Section& after)
{
    // Changes all phrases in the book or puts them back. `before` and `after` must hold the same
    // phrases in the same order. The loop counts the failing phrase as well: a failure at index 2
    // leaves `written` at 3, so a half-changed phrase is restored too.
    size_t written = 0;
    bool ok = true;
    for (; written < after.phrases.size() && ok; ++written) {
        const Phrase& phrase = after.phrases[written];
        ok = book.ModifyPhraseTime(phrase.id, phrase.start, phrase.inner, phrase.end) == 0 &&
             book.ModifyPhraseAudioString(phrase.id, phrase.file.c_str(), 0, 0) == 0;
    }
    if (ok) {
        // The counts move only once the book has taken all the changes.
        for (size_t p = 0; p < after.phrases.size(); ++p) {
            --m_named[before.phrases[p].file];
            ++m_named[after.phrases[p].file];
        }
        return true;
    }
    // Restoring goes on past a phrase that cannot be put back; that one is only traced.
    for (size_t p = 0; p < written; ++p) {
        const Phrase& old = before.phrases[p];
        if (book.ModifyPhraseTime(old.id, old.start, old.inner, old.end) != 0 ||
            book.ModifyPhraseAudioString(old.id, old.file.c_str(), 0, 0) != 0)
            TraceFormat("  NG : restore phrase %d", old.id);
    }
    return false;
}

bool CCleanupAudio::NameSection(CMyBook& book, Section& section, const std::string& name)
{
    // Works on a copy, so the section in memory keeps its old names if the book refuses the new
    // one.
    Section after = section;
    for (Phrase& phrase : after.phrases) phrase.file = name;
    if (!WritePhrases(book, section, after)) return false;
    section = std::move(after);
    return true;
}

int CCleanupAudio::RebuildSection(CMyBook& book, const KELMSOUNDINFO& format, Section& section,
                                  const std::string& name, const std::string& target)
{
    std::unique_ptr<CKelmAudioEncoder> encoder = CreateAudioEncoder(static_cast<int>(format.dwCodingKind));
    if (!encoder) {
        TraceFormat("  NG : GetAudioEncoder");
        return -1;
    }
    if (encoder->InitAudioEncode(target.c_str(), &format) != 0) {
        TraceFormat("  NG : InitAudioEncode %s", target.c_str());
        encoder->CloseAudioFile();
        DeleteFileA(target.c_str());
        return kFailed;
    }
    const DWORD rate = format.dwSamplesPerSec;
    const DWORD align = format.dwBlockAlign;
    // The encoder puts this much ahead of the sound, so phrase times start after it: 50 ms at
    // 44,100 Hz are 2,205 samples.
    const uint64_t delaySamples = uint64_t{GetEncodeDelayMs(&format)} * rate / 1000;
    uint64_t position = delaySamples;
    Section after = section;
    int failure = 0;
    KELMSOUNDINFO wanted{format};
    for (size_t p = 0; p < section.phrases.size() && failure == 0; ++p) {
        const Phrase& phrase = section.phrases[p];
        ReportProgress(m_iPhraseCounter + static_cast<int>(p));
        const std::string source = AudioPath(phrase.file);
        KELMSOUNDINFO sourceFormat{};
        // Opens just the phrase's span of the source, converted to the book's format.
        if (phrase.file.empty() || m_reader.OpenConvert(source.c_str(), &sourceFormat, &wanted, phrase.start, phrase.end) < 0) {
            TraceFormat("  NG : InitAudioDecode %s", source.c_str());
            failure = -5;
            break;
        }
        if (!m_pDetector->BeginFeed(format)) {
            TraceFormat("  NG : InitRecord");
            failure = -5;
            break;
        }
        uint64_t samples = 0;
        for (;;) {
            BYTE* block = nullptr;
            const DWORD bytes = m_reader.DecodeBlock(&block);
            if (bytes == 0) break;
            DWORD low = 0, high = 0;
            encoder->GetLastFileSize(&low, &high);
            // Checked before encoding, so the block that would pass the limit is not written. The
            // size comes in two halves: high 1 and low 0 mean 4 GB.
            if ((uint64_t{high} << 32 | low) + bytes > m_maxFileBytes) {
                TraceFormat("  NG : Encode(it exceeded 2GB)");
                failure = kTooLarge;
                break;
            }
            if (encoder->Encode(block, bytes) != 0) {
                TraceFormat("  NG : Encode");
                failure = -4;
                break;
            }
            // In sample frames: 4,608 bytes with an alignment of 4 are 1,152.
            samples += bytes / align;
            ULONG fed = bytes;
            if (!m_pDetector->FeedData(block, &fed)) {
                TraceFormat("  NG : RecordData");
                failure = -4;
                break;
            }
        }
        // Both are ended after a failure too, since they are members used again for later phrases.
        m_reader.Close();
        const DWORD voiced = m_pDetector->EndFeed();
        if (failure != 0) break;
        Phrase& updated = after.phrases[p];
        updated.file = name;
        // Times come from the running sample total, not from adding rounded lengths, so rounding
        // does not build up. Each phrase also starts exactly where the one before ended, which
        // CheckSectionAudio asks of a file that may stay.
        updated.start = SamplesToMs(position, rate);
        position += samples;
        updated.end = SamplesToMs(position, rate);
        const DWORD length = updated.end - updated.start;
        // Kept below the phrase's length: 800 ms voiced throughout gives 799. A length of 0 is
        // handled apart because 0 - 1 would wrap.
        updated.inner = length == 0 ? 0 : std::min<DWORD>(voiced, length - 1);
    }
    if (failure == 0) {
        // The encoder's delay again as silence, so the last phrase is whole once decoded.
        std::vector<BYTE> silence(static_cast<size_t>(delaySamples * align), 0);
        if ((!silence.empty() && encoder->Encode(silence.data(), static_cast<DWORD>(silence.size())) != 0) ||
            encoder->Encode(nullptr, 0) != 0) {
            TraceFormat("  NG : Encode");
            failure = -4;
        }
    }
    // Closed before its play time is read back from the disk.
    encoder->CloseAudioFile();
    encoder.reset();
    // The new file must be there and hold every phrase before a phrase is pointed at it.
    if (failure == 0 && !after.phrases.empty()) {
        const DWORD playTime = m_reader.GetPlayTime(target.c_str());
        if (playTime + kTolerableMs < after.phrases.back().end) {
            TraceFormat("  NG : %s holds %lu ms", target.c_str(), static_cast<unsigned long>(playTime));
            failure = kFailed;
        }
    }
    // The book is changed last, so a failure up to here leaves its phrases on the old files and
    // only the new file is deleted.
    if (failure == 0 && !WritePhrases(book, section, after)) failure = kFailed;
    if (failure != 0) {
        DeleteFileA(target.c_str());
        return failure;
    }
    m_iPhraseCounter += static_cast<int>(section.phrases.size());
    for (const Phrase& phrase : section.phrases) {
        CNamedCount* count = m_useCounts.Find(phrase.file.c_str());
        // Counted down once for each phrase; the source is deleted only when no phrase in the book
        // uses it any more.
        if (count != nullptr && --count->nCount == 0) {
            const std::string source = AudioPath(phrase.file);
            TraceFormat("  DeleteFile(%s)", source.c_str());
            DeleteFileA(source.c_str());
        }
    }
    // Replaced after the loop above, which still needs the old names. The renaming pass reads the
    // new one from here.
    section = std::move(after);
    return 0;
}

int CCleanupAudio::MoveSection(CMyBook& book, Section& section, const std::string& name, const std::string& target)
{
    // A section that needs no rebuild has all its phrases in one file, so the first phrase names
    // it. Copied, because NameSection replaces the names.
    const std::string file = section.phrases.front().file;
    const std::string source = AudioPath(file);
    CNamedCount* count = m_useCounts.Find(file.c_str());
    // With 12 uses and 5 phrases here, 7 remain and the file is copied; with 5 uses none remains
    // and it is moved.
    const LONG remaining = count != nullptr ? count->nCount - static_cast<LONG>(section.phrases.size()) : 0;
    for (size_t p = 0; p < section.phrases.size(); ++p) ReportProgress(m_iPhraseCounter + static_cast<int>(p));
    TraceFormat(" MoveFrom %s", file.c_str());
    const bool copy = remaining > 0;
    if (copy) {
        if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) {
            TraceFormat("  NG : CopyFile %s to %s", source.c_str(), target.c_str());
            return -1;
        }
    } else {
        // CopyFileA with FALSE replaces a target that exists, but MoveFileA refuses to, so here it
        // is removed first.
        if (FileExists(target)) {
            TraceFormat("  DeleteFile(%s)", target.c_str());
            DeleteFileA(target.c_str());
        }
        if (!MoveFileA(source.c_str(), target.c_str())) {
            TraceFormat("  NG : MoveFile %s to %s", source.c_str(), target.c_str());
            return -1;
        }
    }
    if (!NameSection(book, section, name)) {
        if (copy || !MoveFileA(target.c_str(), source.c_str())) DeleteFileA(target.c_str());
        return -1;
    }
    // Lowered only after the book has taken the new name.
    if (count != nullptr) count->nCount = remaining;
    m_iPhraseCounter += static_cast<int>(section.phrases.size());
    return 0;
}

int CCleanupAudio::RenameSectionAudio(CMyBook& book, Section& section)
{
    // An empty section uses up no number.
    if (section.phrases.empty()) return 0;
    CString next;
    if (book.GetNextAudioName(next) != 0) return -1;
    const std::string name = std::string(static_cast<const char*>(next)) + static_cast<const char*>(m_strExtension);
    const std::string& current = section.phrases.front().file;
    if (name == current) return 0;
    // Both paths are built before NameSection, which replaces the phrases `current` refers to.
    const std::string from = AudioPath(current);
    const std::string to = AudioPath(name);
    if (FileExists(to)) {
        // A recording some phrase still names is never given up for a number.
        if (NamedByAnyPhrase(name)) {
            TraceFormat("  Cannot be renamed %s to %s", from.c_str(), to.c_str());
            return -1;
        }
        TraceFormat("  DeleteFile(%s)", to.c_str());
        // No phrase names this file, and it would block the move.
        DeleteFileA(to.c_str());
    }
    TraceFormat("  MoveFile %s to %s", from.c_str(), to.c_str());
    if (!MoveFileA(from.c_str(), to.c_str())) {
        TraceFormat("  Cannot be renamed %s to %s", from.c_str(), to.c_str());
        return -1;
    }
    if (!NameSection(book, section, name)) {
        // Puts the file back under the name that the book's phrases still hold.
        MoveFileA(to.c_str(), from.c_str());
        return -1;
    }
    return 0;
}
