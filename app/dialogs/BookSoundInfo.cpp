/*
 * Finds a book's sound format by parsing the book and opening the audio file its title phrase
 * names just long enough to learn the format. GetBookSoundInfo picks the parser by the path's
 * ending and hands it to GetTitleSoundInfo, then ends the parse whether or not a format was found.
 */
#include "app/dialogs/BookSoundInfo.h"

#include <string_view>

#include "app/dialogs/CAudioSourceReader.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/CDaisyAnalyze.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("BookSound");

}  // namespace

int GetTitleSoundInfo(IKelmAnalyze& reader, KELMSOUNDINFO* sound)
{
    if (!sound) return 0;
    *sound = KELMSOUNDINFO{};
    CPhraseInfo title;
    // A phrase with an empty file path counts as no title.
    if (reader.GetTitlePhrase(&title) < 0 || !*title.GetFilePath()) {
        kTrace("no title phrase");
        return 0;
    }
    CAudioSourceReader audio;
    // Open can fill in a format and still refuse it, so the result is copied to `sound` only after
    // success.
    KELMSOUNDINFO format{};
    if (audio.Open(title.GetFilePath(), &format) < 0) {
        kTrace("the title audio %s cannot be read", title.GetFilePath());
        return 0;
    }
    audio.Close();
    *sound = format;
    return 1;
}

int GetBookSoundInfo(LPCSTR path, KELMSOUNDINFO* sound)
{
    if (sound) *sound = KELMSOUNDINFO{};
    if (!path || !sound) return 0;
    if (kelm::platform::EndsNoCase(path, ".imdn")) {
        CIntermediateBook project;
        if (project.ImdParseNcc(path, 1) != 0) {
            kTrace("%s: the project cannot be read (error %d)", path, project.GetImdLastError());
            return 0;
        }
        const int result = GetTitleSoundInfo(project, sound);
        project.EndParseNcc();
        return result;
    }
    CDaisyAnalyze daisy;
    if (daisy.ParseNcc(path) != 0) {
        kTrace("%s: the DAISY book cannot be read", path);
        return 0;
    }
    const int result = GetTitleSoundInfo(daisy, sound);
    daisy.EndParseNcc();
    return result;
}
