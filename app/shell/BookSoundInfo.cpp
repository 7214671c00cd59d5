/*
 * Finds a book's sound format from the audio of its title phrase. The path's ending picks the
 * project or the DAISY parser, TitleAudio asks either one through their common interface, and the
 * audio file is then opened just for its format. A book or audio that cannot be read is traced and
 * gives 0.
 */
#include "app/shell/BookSoundInfo.h"

#include <string_view>

#include "app/dialogs/CAudioSourceReader.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("BookSound");

/// The title phrase's audio path of an open reader; empty when it has none.
CString TitleAudio(IKelmAnalyze& reader)
{
    CPhraseInfo title;
    if (reader.GetTitlePhrase(&title) < 0) return CString();
    // Copied into a string of its own, since the phrase ends with this function and the parser is
    // closed before the path is used.
    return CString(title.GetFilePath());
}

}  // namespace

int GetBookSoundInfo(LPCSTR path, KELMSOUNDINFO* sound)
{
    // Cleared before any check, so a failed call leaves zeros and not an older format.
    if (sound) *sound = KELMSOUNDINFO{};
    if (!path || !sound) return 0;
    CString audio;
    if (kelm::platform::EndsNoCase(path, ".imdn")) {
        CIntermediateBook project;
        if (project.ImdParseNcc(path, 1) != 0) {
            kTrace("%s: the project cannot be read (error %d)", path, project.GetImdLastError());
            return 0;
        }
        audio = TitleAudio(project);
        project.EndParseNcc();
    } else {
        CDaisyAnalyze daisy;
        if (daisy.ParseNcc(path) != 0) {
            kTrace("%s: the DAISY book cannot be read", path);
            return 0;
        }
        audio = TitleAudio(daisy);
        daisy.EndParseNcc();
    }
    if (audio.IsEmpty()) {
        kTrace("%s: no title phrase", path);
        return 0;
    }
    CAudioSourceReader reader;
    // Filled apart from the caller's structure, which gets it only after a successful open.
    KELMSOUNDINFO format{};
    if (reader.Open(audio, &format) < 0) {
        kTrace("%s: the title audio %s cannot be read", path, static_cast<LPCSTR>(audio));
        return 0;
    }
    reader.Close();
    *sound = format;
    return 1;
}
