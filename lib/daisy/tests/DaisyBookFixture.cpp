/*
 * Turns a list of steps into a DAISY book on disk and offers helpers for single SMIL files, clip
 * audio and comparable NCC text. The flags of a step decide its treatment: a heading starts a new
 * SMIL file, a navigation kind yields an NCC line and a par, and a clip goes into the SMIL file
 * currently open. A layout therefore needs a heading before anything else. FillTitleNumbers has to
 * run before WriteBook, because the title is written into the heads before the steps are visited.
 */
#include "lib/daisy/tests/DaisyBookFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "lib/book/CKELMMLReader.h"
#include "lib/daisy/CPhrFileExport.h"
#include "lib/daisy/CSecFileExport.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace kelm::testing {

namespace {

constexpr DWORD kPageKinds = PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;
// The kinds that produce an NCC line. PHRINFO_AUDIO is left out, since clips appear only in the
// SMIL files.
constexpr DWORD kNccKinds = PHRINFO_SECTION | PHRINFO_GROUP | kPageKinds;

// The heading information of the heading at steps[index]: its clips up to the next heading.
IPA_HEADING_INFO HeadingInfo(const BookLayout& layout, size_t index, DWORD elapsedMs)
{
    IPA_HEADING_INFO info;
    info.strCaption = layout.steps[index].caption.c_str();
    info.dwStartMills = elapsedMs;
    info.dwLevel = static_cast<DWORD>(layout.steps[index].level);
    // Looks ahead because the SMIL head is written before its clips. Pages and groups are passed
    // over; only the next heading ends the count. For "Chapter one" in SmallBook, elapsedMs is
    // 1200, and the one clip from 1200 to 2400 gives a duration of 1200 and a phrase count of 1.
    for (size_t i = index + 1; i < layout.steps.size() && !(layout.steps[i].flags & PHRINFO_SECTION); ++i) {
        if (layout.steps[i].flags & PHRINFO_AUDIO) {
            info.dwDuration += layout.steps[i].endMs - layout.steps[i].beginMs;
            ++info.dwPhraseCount;
        }
    }
    return info;
}

}  // namespace

BookStep Heading(int level, std::string caption)
{
    BookStep step;
    step.flags = PHRINFO_SECTION;
    step.level = level;
    step.caption = std::move(caption);
    return step;
}

BookStep Page(DWORD kind, std::string label)
{
    BookStep step;
    // kind becomes the whole flags value, so a caller can combine a page with another kind and
    // fill in the remaining fields afterwards.
    step.flags = kind;
    step.label = std::move(label);
    return step;
}

BookStep Group()
{
    BookStep step;
    step.flags = PHRINFO_GROUP;
    return step;
}

BookStep Clip(std::string audio, DWORD beginMs, DWORD endMs)
{
    BookStep step;
    step.flags = PHRINFO_AUDIO;
    step.audio = std::move(audio);
    step.beginMs = beginMs;
    step.endMs = endMs;
    return step;
}

void FillTitleNumbers(BookLayout& layout)
{
    IPA_TITLE_INFO& title = layout.title;
    // The counters start from zero, so calling this again after changing the steps gives fresh
    // numbers. The title's texts are not touched.
    title.dwMaxDepth = title.dwMaxPageNormal = title.dwPageNormal = title.dwPageFront = title.dwPageSpecial = 0;
    title.dwTocItems = title.dwSectionCount = title.dwGroupCount = title.dwTotalMills = 0;
    for (const BookStep& step : layout.steps) {
        if (step.flags & PHRINFO_SECTION) {
            title.dwMaxDepth = std::max(title.dwMaxDepth, static_cast<DWORD>(step.level));
            ++title.dwSectionCount;
            ++title.dwTocItems;
        }
        // At most one page kind is counted per step, in the order normal, front, special. A label
        // that does not start with a number makes atoi return 0 and leaves the maximum alone.
        if (step.flags & PHRINFO_PAGE_NORMAL) {
            ++title.dwPageNormal;
            title.dwMaxPageNormal = std::max(title.dwMaxPageNormal, static_cast<DWORD>(std::atoi(step.label.c_str())));
        } else if (step.flags & PHRINFO_PAGE_FRONT) {
            ++title.dwPageFront;
        } else if (step.flags & PHRINFO_PAGE_SPECIAL) {
            ++title.dwPageSpecial;
        }
        // Headings, pages and groups each add their own item, so a step that is both heading and
        // page adds two, matching the two NCC lines WriteBook writes for it.
        if (step.flags & kPageKinds) ++title.dwTocItems;
        if (step.flags & PHRINFO_GROUP) {
            ++title.dwGroupCount;
            ++title.dwTocItems;
        }
        if (step.flags & PHRINFO_AUDIO) title.dwTotalMills += step.endMs - step.beginMs;
    }
}

WrittenBook WriteBook(const BookLayout& layout, const std::string& bookFolder, const std::string& workFolder)
{
    WrittenBook book;
    CSecFileExport ncc;
    CPhrFileExport smil;
    char nccName[MAX_PATH] = "";
    char smilName[MAX_PATH] = "";
    // OpenFile receives the nccName buffer, which WritePar later uses to refer back to the NCC, so
    // the NCC is opened before any SMIL file.
    book.result = ncc.OpenFile(workFolder.c_str(), bookFolder.c_str(), nccName, layout.version);
    if (book.result == 0) book.result = ncc.WriteHead(&layout.title);
    DWORD elapsedMs = 0;
    int smilNumber = 0;
    for (size_t i = 0; i < layout.steps.size() && book.result == 0; ++i) {
        const BookStep& step = layout.steps[i];
        CPhraseInfo cursor;
        cursor.m_dwFlags = step.flags;
        // A clip is written to SMIL alone and the continue skips the rest, so navigation flags on
        // the same step have no effect. Its length is added to elapsedMs, which the next heading
        // uses as its start time.
        if (step.flags & PHRINFO_AUDIO) {
            cursor.SetFilePath(step.audio.c_str());
            cursor.m_dwClipBegin = step.beginMs;
            cursor.m_dwClipEnd = step.endMs;
            book.result = smil.WritePhrase(&cursor);
            // The offset is stored even when the write failed, so check result before relying on
            // the last entry.
            book.smilElementOffsets.push_back(smil.GetLastElementOffset());
            elapsedMs += step.endMs - step.beginMs;
            continue;
        }
        if (step.flags & PHRINFO_SECTION) {
            // smilNumber is 0 until the first heading, when there is nothing to close. CloseFile
            // reports only success or failure, so -68 is supplied here as the code.
            if (smilNumber > 0 && !smil.CloseFile()) {
                book.result = -68;
                break;
            }
            const IPA_HEADING_INFO heading = HeadingInfo(layout, i, elapsedMs);
            book.result = smil.OpenFile(bookFolder.c_str(), bookFolder.c_str(), smilName, ++smilNumber, layout.version);
            if (book.result == 0) book.result = smil.WriteHead(&layout.title, &heading);
            book.smilNames.push_back(smilName);
            // The cursor carries the heading level in m_dwExtraNo; it is set before WriteElement
            // sees the heading.
            cursor.m_dwExtraNo = static_cast<DWORD>(step.level);
        }
        // One NCC line and one par for each kind the step bears: heading, page, group.
        while (book.result == 0 && (cursor.m_dwFlags & kNccKinds)) {
            // The text is chosen in the order heading, page, group, and must belong to the kind
            // WriteElement takes first from the flags.
            const char* text = (cursor.m_dwFlags & PHRINFO_SECTION) ? step.caption.c_str()
                               : (cursor.m_dwFlags & kPageKinds)  ? step.label.c_str()
                                                                  : "";
            book.result = ncc.WriteElement(smilName, &cursor, text, 1);
            // The NCC line comes first because the par needs the element id it was given.
            if (book.result == 0) book.result = smil.WritePar(nccName, &cursor, ncc.GetElementId(), ncc.GetBookId());
            book.nccElementOffsets.push_back(ncc.GetLastElementOffset());
            book.smilElementOffsets.push_back(smil.GetLastElementOffset());
            // Clearing the kind just written is what ends the loop. With PHRINFO_SECTION and
            // PHRINFO_PAGE_NORMAL set, the first pass writes the caption and the second the page
            // label.
            cursor.m_dwFlags &= ~ncc.GetLastElementKind();
        }
    }
    // The SMIL files take their names once all are written, ncc.html last.
    if (smilNumber > 0 && (!smil.CloseFile() || !smil.CommitFiles()) && book.result == 0) book.result = -68;
    // The NCC is closed even after an earlier failure, and its outcome is kept in nccClosed so
    // that it cannot hide the first error in result.
    book.nccClosed = ncc.CloseFile(&book.nccSize);
    return book;
}

TempDaisyBook::TempDaisyBook(BookLayout layout) : m_layout(std::move(layout))
{
    // m_dir is declared before the other members, so the folder exists by now. A failed write is
    // not reported here; tests find it in Written().result.
    m_written = WriteBook(m_layout, m_dir.Path(), m_dir.Path());
    for (const BookStep& step : m_layout.steps)
        if (step.flags & PHRINFO_AUDIO) WriteFileBytes(m_dir.File(step.audio), "");
}

std::string TempDaisyBook::Folder() const { return m_dir.Path(); }
std::string TempDaisyBook::Ncc() const { return m_dir.File("ncc.html"); }

void WriteSmilFile(const std::string& path, const CSectionInformation& info, int version,
                   const std::function<void(CSmilFileWriter& writer, HANDLE file)>& body)
{
    kelm::platform::FileHandle file(CKELMMLReader::CreateFileA(path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, 0));
    ASSERT_TRUE(file.IsValid()) << path;
    CSmilFileWriter writer;
    writer.SetDaisyVersion(version);
    // A failed assertion leaves before body is called, so body can count on both heads being
    // written. An ASSERT inside body returns from body alone, and the tail is still attempted.
    ASSERT_EQ(writer.CreateHead(file.Get(), &info), 0);
    ASSERT_EQ(writer.CreateBodyHead(file.Get(), &info), 0);
    body(writer, file.Get());
    EXPECT_EQ(writer.CreateTail(file.Get()), 0);
}

std::string SmilText(const std::string& head, const std::string& body)
{
    // Nothing is escaped and no line break is added after head or body, so callers pass finished
    // markup with its own line ends.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\">\n"
           "<smil>\n<head>\n" + head + "<layout><region id=\"txtView\"/></layout>\n</head>\n<body>\n" + body +
           "</body>\n</smil>\n";
}

bool MakeClipAudio(const BookLayout& layout, const std::string& folder)
{
    if (!HaveProgram("sox")) return false;
    std::map<std::string, DWORD> lengthMs;
    for (const BookStep& step : layout.steps) {
        // Several clips can share a file, so the latest end time per name decides its length. In
        // SmallBook the three clips of talk.wav end at 1200, 2400 and 3600, so 3600 is kept.
        if (step.flags & PHRINFO_AUDIO) lengthMs[step.audio] = std::max(lengthMs[step.audio], step.endMs);
    }
    for (const auto& [name, endMs] : lengthMs) {
        char seconds[32];
        // Adds 200 ms so that the last clip ends before the file does: 3600 becomes "3.800"
        // seconds.
        std::snprintf(seconds, sizeof seconds, "%.3f", (endMs + 200) / 1000.0);
        const CommandResult made = RunCommand("sox -n -r 8000 -c 1 -b 16 " + ShellQuote(folder + "/" + name) +
                                              " synth " + seconds + " sine 440 vol 0.3");
        if (made.exitCode != 0) return false;
    }
    return true;
}

std::string WithFixedDate(const std::string& ncc)
{
    const std::string key = "name=\"dc:date\" content=\"";
    const size_t at = ncc.find(key);
    // Requires ten characters after the key, so the loop below cannot read past the end. Only the
    // first match is handled.
    if (at == std::string::npos || at + key.size() + 10 > ncc.size()) return "";
    const size_t date = at + key.size();
    for (size_t i = 0; i < 10; ++i) {
        const char c = ncc[date + i];
        // Positions 4 and 7 must be hyphens and the other eight digits. Only the form is tested,
        // so a month of 99 passes.
        if ((i == 4 || i == 7) ? c != '-' : (c < '0' || c > '9')) return "";
    }
    std::string fixed = ncc;
    // The replacement is also ten characters long, so offsets further on in the text stay valid.
    fixed.replace(date, 10, "2000-01-01");
    return fixed;
}

BookLayout SmallBook()
{
    BookLayout layout;
    layout.title.strTitle = "Small book";
    layout.title.strAuthor = "A. Writer";
    layout.title.strLanguage = "en";
    layout.title.strIdentifier = "small-0001";
    layout.title.strCharset = "utf-8";
    layout.steps = {Heading(1, "Small book"), Clip("talk.wav", 0, 1200), Heading(1, "Chapter one"),
                    Clip("talk.wav", 1200, 2400), Heading(1, "Chapter two"), Clip("talk.wav", 2400, 3600)};
    // Called last because it reads the steps: here it gives depth 1, three sections, three
    // navigation items and 3600 ms in total.
    FillTitleNumbers(layout);
    return layout;
}

}  // namespace kelm::testing
