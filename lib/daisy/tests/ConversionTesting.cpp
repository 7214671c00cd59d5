/*
 * Supports tests that start a book conversion, wait for its end and compare what it left on disk.
 * The sinks store reports behind one mutex, and WaitForFinish blocks on the condition variable
 * that OnFinish signals. On the project side, sections and phrases are built in memory, written
 * out with generated tones, and later read back as plain rows that can be compared with ==.
 * WriteBuiltBook joins both halves: it writes a project, exports it and waits for the result.
 */
#include "lib/daisy/tests/ConversionTesting.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/book/CIntermediateBook.h"
#include "lib/daisy/CDaisyExport.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace kelm::testing {

int RecordingSink::OnProgress(int done, int total)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(done);
        if (total != DACV_PROGRESS_TOTAL) m_badTotal = true;
    }
    // The callback runs after the lock is released, so it may call Progress() or BadTotal() on
    // this same sink; std::mutex is not recursive and would otherwise block.
    if (onProgress) onProgress(done);
    return 0;
}

int RecordingSink::OnFinish(int code)
{
    // The callback comes before the code is stored, so a test woken by WaitForFinish knows that
    // the callback for that end has already returned.
    if (onFinish) onFinish(code);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finishes.push_back(code);
    m_changed.notify_all();
    return 0;
}

int RecordingSink::OnBookmarkStart(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination)
{
    // With a callback set, its result is the answer and both title infos are ignored; without one,
    // the base class decides.
    return onBookmarkStart ? onBookmarkStart() : IDaisyConvert::OnBookmarkStart(source, destination);
}

int RecordingSink::WaitForFinish(size_t n)
{
    // n counts from 1, because the code is read from index n - 1. The predicate is tested before
    // sleeping, so an end reported before this call counts too. The time-out value 999 looks like
    // any other code to the caller.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_finishes.size() >= n; })) return 999;
    return m_finishes[n - 1];
}

std::vector<int> RecordingSink::Progress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

std::vector<int> RecordingSink::Finishes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finishes;
}

bool RecordingSink::BadTotal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badTotal;
}

int BookmarkSink::OnGetBookmark(CPhraseInfo* mark, int index)
{
    // Indexes start at 1: with two marks, index 2 reads m_marks[1], while 0 and 3 return -1 and
    // leave mark untouched. Only the section and phrase numbers are filled in.
    if (index < 1 || static_cast<size_t>(index) > m_marks.size()) return -1;
    mark->m_dwSectionNo = m_marks[index - 1].section;
    mark->m_dwPhraseNo = m_marks[index - 1].phrase;
    return 0;
}

int BookmarkSink::OnSetBookmark(CPhraseInfo* position, int index)
{
    // Stores a copy of the position under its index, in call order. The public fields of this
    // class are not guarded by the mutex, so read them once the run has stopped calling the sink.
    placed.push_back({index, *position});
    return 0;
}

int BookmarkSink::OnBookmarkEnd(IPA_TITLE_INFO* /*source*/, IPA_TITLE_INFO* destination, int cancelled)
{
    // destination must not be null. endCancelled starts at -1, which tells "not called yet" apart
    // from a reported 0.
    ended = true;
    endSize = destination->dwNavFileSize;
    endCancelled = cancelled;
    return 0;
}

kelm::book::testing::FixturePhrase ProjectClip(uint32_t start, uint32_t end, const std::string& audio,
                                               uint32_t flags, const std::string& pageText)
{
    kelm::book::testing::FixturePhrase phrase = kelm::book::testing::Phrase(start, end, audio, flags);
    phrase.pageText = pageText;
    return phrase;
}

kelm::book::testing::FixtureSection ProjectSection(int level, const std::string& heading,
                                                   std::vector<kelm::book::testing::FixturePhrase> phrases)
{
    kelm::book::testing::FixtureSection section;
    section.level = level;
    section.heading = heading;
    section.phrases = std::move(phrases);
    return section;
}

void WriteProjectWithAudio(const std::string& dir, const kelm::book::testing::FixtureBook& book,
                           const char* language)
{
    namespace fs = std::filesystem;
    kelm::book::testing::WriteFixtureProject(dir, book);
    // The tone rises by 50 Hz for each file made, so the first gets 350 Hz and the second 400 Hz.
    // That makes the files' bytes differ, which lets a table comparison notice swapped audio.
    int frequency = 300;
    for (const kelm::book::testing::FixtureSection& section : book.sections) {
        for (const kelm::book::testing::FixturePhrase& phrase : section.phrases) {
            const std::string path = dir + "/" + phrase.audio;
            // A name used by several phrases is made once, and audio a test put there beforehand
            // is kept. Every new file lasts 7.5 seconds whatever the phrase times are.
            if (fs::exists(path)) continue;
            fs::create_directories(fs::path(path).parent_path());
            ASSERT_TRUE(MakeAudio(path, 7.5, frequency += 50)) << path;
        }
    }
    // The project is reopened to set its texts. info goes through OpenBook first and only four
    // fields are then changed, so the others go back as OpenBook left them.
    CIntermediateBook project;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(project.OpenBook((dir + "/Ncc.imdn").c_str(), &info), 1);
    info.strAuthor = "Author";
    info.strLanguage = language;
    info.strCharset = "Shift_JIS";
    info.strIdentifier = "ID-1";
    ASSERT_EQ(project.SetProjectInfo(&info), 0);
    ASSERT_EQ(project.CloseBook(), 0);
}

// Gives GoogleTest a readable form for failed comparisons. Audio is shown by size, not content, so
// a file that was not found prints as "(7 bytes)", the length of "missing". std::dec follows the
// flags, or later times and sizes would print in hex.
std::ostream& operator<<(std::ostream& out, const SectionRow& row)
{
    out << "h" << row.level << " \"" << row.heading << "\" [";
    for (const PhraseRow& phrase : row.phrases)
        out << " " << phrase.start << "-" << phrase.end << " 0x" << std::hex << phrase.flags << std::dec << " \""
            << phrase.pageText << "\" (" << phrase.audio.size() << " bytes)";
    return out << " ]";
}

ProjectTable ReadProjectTable(const std::string& dir)
{
    namespace fs = std::filesystem;
    const kelm::book::testing::RawProject project = kelm::book::testing::ReadRawProject(dir);
    const kelm::book::testing::WalkResult walk = kelm::book::testing::WalkRawProject(project);
    ProjectTable table;
    table.faults = walk.Faults();
    (void)project.Text(project.audioDir, &table.audioDir);
    // A stored folder is joined to the file name without a separator, so it has to end in one. It
    // is converted for file access only; table.audioDir keeps the stored bytes.
    const std::string audioFolder = table.audioDir.empty() ? dir + "/" : kelm::platform::Cp932ToUtf8(table.audioDir);
    for (int id : walk.sectionOrder) {
        // Ids from the walk start at 1 and the record vectors at 0, hence the - 1 here and for
        // phrases.
        const auto& record = project.sections[static_cast<size_t>(id - 1)];
        SectionRow row;
        row.level = record.level;
        (void)project.Text(record.heading, &row.heading);
        table.copyRights.push_back(record.copyRight);
        for (int phraseId : walk.phrases.at(id)) {
            const auto& phrase = project.phraseRecords[static_cast<size_t>(phraseId - 1)];
            PhraseRow phraseRow{phrase.start, phrase.end, phrase.flags, "", ""};
            (void)project.Text(phrase.pageText, &phraseRow.pageText);
            std::string name;
            (void)project.Text(phrase.audio, &name);
            const std::string path = audioFolder + kelm::platform::Cp932ToUtf8(name);
            table.audioPaths.push_back(path);
            phraseRow.audio = fs::is_regular_file(path) ? ReadFileBytes(path) : std::string("missing");
            row.phrases.push_back(phraseRow);
        }
        table.sections.push_back(row);
    }
    return table;
}

void MakeEmptyProject(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    CIntermediateBook project;
    // OpenBook answers 2 here, but 1 in WriteProjectWithAudio, where the project file already
    // exists. A folder that already holds a project therefore fails this assertion.
    ASSERT_EQ(project.OpenBook((dir + "/Ncc.imdn").c_str(), nullptr), 2);
    ASSERT_EQ(project.CloseBook(), 0);
}

bool MakeAudio(const std::string& path, double seconds, int frequency)
{
    char synth[96];
    // For 7.5 seconds at 350 Hz this gives " synth 7.500 sine 350 vol 0.3". sox expects effects
    // after the output file, so the text is appended last in both commands; for MP3 the output is
    // "-", piped to lame.
    std::snprintf(synth, sizeof synth, " synth %.3f sine %d vol 0.3", seconds, frequency);
    if (path.ends_with(".mp3")) {
        return RunCommand("sox -n -r 16000 -c 1 -b 16 -t wav - " + std::string(synth) + " | lame --quiet -b 32 - " +
                          ShellQuote(path))
                   .exitCode == 0;
    }
    return RunCommand("sox -n -r 16000 -c 1 -b 16 " + ShellQuote(path) + synth).exitCode == 0;
}

std::string WriteBuiltBook(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    kelm::book::testing::FixtureBook fixture;
    fixture.sections = {ProjectSection(1, "Chapter one", {ProjectClip(0, 1500, "a.wav")}),
                        ProjectSection(1, "Chapter two", {ProjectClip(0, 1200, "b.wav")})};
    WriteProjectWithAudio(folder, fixture, "en");
    const std::string project = folder + "/Ncc.imdn";
    RecordingSink sink;
    CDaisyExport exporter(&sink);
    STDE_EXPORT_INFO info;
    info.dwDaisyVersion = 1;
    info.strGenerator = "kelm test";
    // A 0 here is not yet the outcome of the export, which comes through OnFinish. The wait also
    // keeps the local sink and exporter alive until that report. EXPECT is used because ASSERT
    // cannot return from a function with a string result, so the path is returned even after a
    // failure.
    EXPECT_EQ(exporter.ExportDaisy(&info, project.c_str(), folder.c_str(), folder.c_str(), 0, 0), 0);
    EXPECT_EQ(sink.WaitForFinish(), DACV_ERR_SUCCESS);
    return project;
}

}  // namespace kelm::testing
