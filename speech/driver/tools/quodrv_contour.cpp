// quodrv-contour: the timing, pitch commands and contour the driver's prosody gives reading
// strings, for judging them from outside (tests/contour_model.py, tests/accent_reference.py).
//   quodrv-contour < lines > clauses
// Each input line is "S I voice female", a tab, and a reading string in CP932 (full- or
// half-width, without the front step's rewriting). Every clause it reads into gives:
//   clause S I voice female frames
//   item code value consonantMs vowelMs startMs     (one line per timed item)
//   accent|phrase start riseEnd holdEnd end amplitude
//   end start end amplitude
//   contour index...
#include <iostream>
#include <sstream>
#include <string>

#include "speech/driver/PitchContour.h"

int main()
{
    using namespace kelm::driver;
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            std::cerr << "quodrv-contour: a line needs \"S I voice female\", a tab and the reading\n";
            return 2;
        }
        std::istringstream head(line.substr(0, tab));
        int speed = 0, intonation = 0, voice = 0, female = 0;
        if (!(head >> speed >> intonation >> voice >> female)) {
            std::cerr << "quodrv-contour: bad settings: " << line.substr(0, tab) << '\n';
            return 2;
        }
        ClauseSettings settings;
        settings.speed = static_cast<int16_t>(speed);
        settings.intonation = static_cast<int16_t>(intonation);
        settings.voice = static_cast<int16_t>(voice);
        settings.female = static_cast<int16_t>(female);
        const std::vector<ClauseChar> codes = FullWidthCodes(line.substr(tab + 1));
        std::span<const ClauseChar> rest(codes);
        while (!rest.empty()) {
            ClauseItems read = KanaToItems(rest);
            rest = rest.subspan(read.used);
            ReduceDoubleGeminates(read.items);
            for (const TimedClause& clause : CutLongClause(TimeClause(read.items, settings))) {
                const PitchCommands commands = CollectCommands(clause, settings);
                std::cout << "clause " << speed << ' ' << intonation << ' ' << voice << ' ' << female << ' '
                          << commands.frames << '\n';
                for (const TimedMora& x : clause)
                    std::cout << "item " << int{x.code} << ' ' << int{x.value} << ' ' << x.consonantMs << ' '
                              << x.vowelMs << ' ' << x.startMs << '\n';
                for (const AccentCommand& c : commands.accents)
                    std::cout << "accent " << c.start << ' ' << c.riseEnd << ' ' << c.holdEnd << ' ' << c.end << ' '
                              << c.amplitude << '\n';
                for (const PhraseCommand& c : commands.phrases)
                    std::cout << "phrase " << c.start << ' ' << c.riseEnd << ' ' << c.holdEnd << ' ' << c.end << ' '
                              << c.amplitude << '\n';
                for (const EndCommand& c : commands.ends)
                    std::cout << "end " << c.start << ' ' << c.end << ' ' << c.amplitude << '\n';
                std::cout << "contour";
                for (uint16_t index : RenderContour(commands, settings)) std::cout << ' ' << index;
                std::cout << '\n';
            }
        }
    }
    return 0;
}
