// What the tests of the DAISY export and import share: sinks that record what a run
// reports (progress, its end, bookmarks) and the audio they make for their books.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/IDaisyConvert.h"
#include "platform/WinTypes.h"

namespace kelm::testing {

/// Records progress and ends; the run's thread calls it, the test thread waits on it.
class RecordingSink : public IDaisyConvert {
public:
    int OnProgress(int done, int total) override;
    int OnFinish(int code) override;
    int OnBookmarkStart(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination) override;

    /// Waits (at most a minute) for the n-th OnFinish and returns its code; 999 on time-out.
    int WaitForFinish(size_t n = 1);
    std::vector<int> Progress() const;
    std::vector<int> Finishes() const;
    /// True when some report gave a total other than DACV_PROGRESS_TOTAL.
    bool BadTotal() const;

    std::function<void(int)> onProgress;  ///< called on the run's thread
    std::function<void(int)> onFinish;
    std::function<int()> onBookmarkStart;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_progress;
    std::vector<int> m_finishes;
    bool m_badTotal = false;
};

/// Hands out bookmarks at given positions (section and phrase numbers) and records where
/// the run places them.
class BookmarkSink : public RecordingSink {
public:
    struct Mark {
        DWORD section, phrase;
    };
    explicit BookmarkSink(std::vector<Mark> marks) : m_marks(std::move(marks)) {}
    int OnGetBookmark(CPhraseInfo* mark, int index) override;
    int OnSetBookmark(CPhraseInfo* position, int index) override;
    int OnBookmarkEnd(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination, int cancelled) override;

    std::vector<std::pair<int, CPhraseInfo>> placed;
    bool ended = false;
    DWORD endSize = 0;
    int endCancelled = -1;

private:
    std::vector<Mark> m_marks;
};

/// A fixture phrase of [start, end) in audio with flags and, for a front or special page,
/// its label as the project stores it.
kelm::book::testing::FixturePhrase ProjectClip(uint32_t start, uint32_t end, const std::string& audio,
                                               uint32_t flags = 0, const std::string& pageText = "");
/// A fixture section of that level, heading (as stored) and phrases.
kelm::book::testing::FixtureSection ProjectSection(int level, const std::string& heading,
                                                   std::vector<kelm::book::testing::FixturePhrase> phrases);

/// Writes the fixture project into dir (UTF-8) with a few seconds of audio of its own tone
/// for each audio name (sox; lame for ".mp3") and the project texts author "Author",
/// language, charset "Shift_JIS" and identifier "ID-1". Reports failures to GoogleTest.
void WriteProjectWithAudio(const std::string& dir, const kelm::book::testing::FixtureBook& book,
                           const char* language);

/// A project of two sections ("Chapter one" over a.wav, "Chapter two" over b.wav) written
/// by WriteProjectWithAudio into folder (made here), then built into a DAISY book in the
/// same folder by CDaisyExport, as the build dialog leaves it. The project file's path.
std::string WriteBuiltBook(const std::string& folder);

/// One phrase of a project as a table compares it: times, flags, page label (as stored)
/// and the bytes of the audio file its name resolves to ("missing" when there is none).
struct PhraseRow {
    uint32_t start = 0, end = 0, flags = 0;
    std::string pageText;
    std::string audio;
    bool operator==(const PhraseRow&) const = default;
};

struct SectionRow {
    int level = 0;
    std::string heading;  ///< as stored
    std::vector<PhraseRow> phrases;
    bool operator==(const SectionRow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SectionRow& row);

/// What a project folder holds, read through the raw project reader (not the book model).
struct ProjectTable {
    std::vector<SectionRow> sections;     ///< in book order
    std::vector<uint32_t> copyRights;     ///< each section's copyright marks
    std::vector<std::string> audioPaths;  ///< every phrase's audio path (UTF-8), in book order
    std::string audioDir;                 ///< the stored audio folder ("" : the project's own)
    std::string faults;                   ///< the chain walker's findings ("" when none)
};
ProjectTable ReadProjectTable(const std::string& dir);

/// An empty project in dir (UTF-8, made when missing), as the main program makes the
/// target of an import or a copy.
void MakeEmptyProject(const std::string& dir);

/// Makes a mono 16 kHz sine WAV (or, for a path ending in ".mp3", a 32 kbit/s MP3 of one)
/// of `seconds` with sox (and lame); false when they fail.
bool MakeAudio(const std::string& path, double seconds, int frequency);

}  // namespace kelm::testing
