// IIR and FIR filter design and filtering, judged against scipy's designs and sox's biquads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lib/audio/CDigitalFilter.h"
#include "lib/audio/CKelmFilter.h"
#include "lib/audio/tests/AudioTestSupport.h"

namespace {

using kelm::audiotest::MakeSine;
using kelm::audiotest::ToneAmplitude;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

FilterCoefficient Iir(int design, double direction, int order, double cutoff, double rate, double ripple = 0.0)
{
    FilterCoefficient c;
    c.iIirDesign = design;
    c.dIirDirection = direction;
    c.iOrder = order;
    c.dFirstFreq = cutoff;
    c.dSampleRate = rate;
    c.dRipple = ripple;
    return c;
}

FilterCoefficient Fir(int kind, int order, double first, double second, double rate, double attenuation)
{
    FilterCoefficient c;
    c.iFirKind = kind;
    c.iOrder = order;
    c.dFirstFreq = first;
    c.dSecondFreq = second;
    c.dSampleRate = rate;
    c.dFirAttenuation = attenuation;
    return c;
}

std::vector<short> Filtered(CDigitalFilter& filter, std::vector<short> samples)
{
    filter.Filtering(samples.data(), samples.data(), int(samples.size()));  // in place
    return samples;
}

// Steady-state gain of a freshly designed filter at one frequency, measured on a sine.
double MeasuredGain(int type, const FilterCoefficient& design, double frequency)
{
    constexpr int kSettle = 2048, kMeasure = 4096;
    constexpr double kAmplitude = 16000.0;
    const int rate = int(design.dSampleRate);
    CDigitalFilter filter(type);
    EXPECT_EQ(filter.SetFilter(&design), 1);
    const std::vector<short> out = Filtered(filter, MakeSine(frequency, rate, kSettle + kMeasure, kAmplitude));
    return ToneAmplitude(out, kSettle, kMeasure, frequency, rate) / kAmplitude;
}

TEST(CDigitalFilterTest, DcRemovalHighPassKeepsSpeechBand)
{
    CDigitalFilter filter(FILTER_TYPE_IIR);
    const FilterCoefficient dcRemoval = Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, 50.0, 44100.0);
    ASSERT_EQ(filter.SetFilter(&dcRemoval), 1);
    EXPECT_NEAR(20.0 * std::log10(MeasuredGain(FILTER_TYPE_IIR, dcRemoval, 1000.0)), 0.0, 0.1);

    const std::vector<short> offset = Filtered(filter, std::vector<short>(44100, 5000));
    EXPECT_EQ(*std::max_element(offset.end() - 4410, offset.end()), 0) << "a constant offset must die away";
}

TEST(CDigitalFilterTest, BandStopFirPassesDcAndTakesOutItsBand)
{
    // 99 taps cannot resolve a 100 Hz band at 44.1 kHz: the stop band spreads far wider and
    // DC sits on its shoulder, 0.1 dB high.
    const FilterCoefficient notch = Fir(FIR_BAND_STOP, 98, 950.0, 1050.0, 44100.0, 60.0);
    CDigitalFilter filter(FILTER_TYPE_FIR);
    ASSERT_EQ(filter.SetFilter(&notch), 1);
    const std::vector<short> constant = Filtered(filter, std::vector<short>(1000, 10000));
    EXPECT_NEAR(constant.back(), 10000, 200);
    EXPECT_LT(20.0 * std::log10(MeasuredGain(FILTER_TYPE_FIR, notch, 1000.0)), -55.0);
}

TEST(CDigitalFilterTest, OutputsNeverReachMinus32768)
{
    // A full-scale square rings over the rails in a Chebyshev low-pass and an FIR low-pass.
    std::vector<short> square(4410);
    for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 50) % 2 ? -32768 : 32767;
    struct Case { int type; FilterCoefficient design; };
    const Case cases[] = {{FILTER_TYPE_IIR, Iir(IIR_DESIGN_CHEBYSHEV, IIR_LOW_PASS, 8, 3000.0, 44100.0, 3.0)},
                          {FILTER_TYPE_FIR, Fir(FIR_LOW_PASS, 64, 3000.0, 0.0, 44100.0, 60.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CDigitalFilter filter(c.type);
        ASSERT_EQ(filter.SetFilter(&c.design), 1);
        const std::vector<short> out = Filtered(filter, square);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32767);
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    }
}

// A refused design leaves the filter exactly as it was: it goes on filtering with its old
// design and memory.
TEST(CDigitalFilterTest, RefusedDesignsLeaveTheFilterAsItWas)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* why; int type; FilterCoefficient design; };
    const Case cases[] = {
        {"type 2", 2, Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 2, 1000.0, 44100.0)},
        {"IIR order 0", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 0, 1000.0, 44100.0)},
        {"IIR order 41", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 41, 1000.0, 44100.0)},
        {"cut-off at half the rate", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 2, 22050.0, 44100.0)},
        {"cut-off at 0.49 of the rate", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 2, 21609.0, 44100.0)},
        {"cut-off 0", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, 0.0, 44100.0)},
        {"negative cut-off", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, -50.0, 44100.0)},
        {"NaN cut-off", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, nan, 44100.0)},
        {"rate 0", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, 50.0, 0.0)},
        {"design 3", FILTER_TYPE_IIR, Iir(3, IIR_LOW_PASS, 2, 1000.0, 44100.0)},
        {"direction 0.5", FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, 0.5, 2, 1000.0, 44100.0)},
        {"no ripple", FILTER_TYPE_IIR, Iir(IIR_DESIGN_CHEBYSHEV, IIR_LOW_PASS, 4, 1000.0, 44100.0, 0.0)},
        {"FIR order 0", FILTER_TYPE_FIR, Fir(FIR_LOW_PASS, 0, 1000.0, 0.0, 44100.0, 60.0)},
        {"FIR order 100", FILTER_TYPE_FIR, Fir(FIR_LOW_PASS, 100, 1000.0, 0.0, 44100.0, 60.0)},
        {"odd high-pass", FILTER_TYPE_FIR, Fir(FIR_HIGH_PASS, 31, 1000.0, 0.0, 44100.0, 60.0)},
        {"odd band-stop", FILTER_TYPE_FIR, Fir(FIR_BAND_STOP, 31, 900.0, 1100.0, 44100.0, 60.0)},
        {"FIR kind 4", FILTER_TYPE_FIR, Fir(4, 30, 1000.0, 0.0, 44100.0, 60.0)},
        {"band upside down", FILTER_TYPE_FIR, Fir(FIR_BAND_PASS, 30, 2000.0, 1000.0, 44100.0, 60.0)},
        {"band edge at half the rate", FILTER_TYPE_FIR, Fir(FIR_BAND_PASS, 30, 2000.0, 22050.0, 44100.0, 60.0)},
    };
    const FilterCoefficient lowPass = Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 4, 2000.0, 44100.0);
    const std::vector<short> input = MakeSine(5000.0, 44100, 400, 20000.0);
    CDigitalFilter reference(FILTER_TYPE_IIR);
    ASSERT_EQ(reference.SetFilter(&lowPass), 1);
    const std::vector<short> expected = Filtered(reference, input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CDigitalFilter filter(FILTER_TYPE_IIR);
        ASSERT_EQ(filter.SetFilter(&lowPass), 1);
        const std::vector<short> firstHalf = Filtered(filter, std::vector<short>(input.begin(), input.begin() + 200));
        filter.SetFilterType(c.type);
        EXPECT_EQ(filter.SetFilter(&c.design), 0);
        EXPECT_EQ(filter.SetFilter(nullptr), 0);
        std::vector<short> output = firstHalf;
        const std::vector<short> secondHalf = Filtered(filter, std::vector<short>(input.begin() + 200, input.end()));
        output.insert(output.end(), secondHalf.begin(), secondHalf.end());
        EXPECT_EQ(output, expected);
    }
}

// The largest designs fill the section and delay arrays exactly (the sanitizer build would
// catch a write past them) and stay stable: full-scale noise, then silence, dies away.
TEST(CDigitalFilterTest, LargestDesignsRunWithinTheirArrays)
{
    struct Case { int type; FilterCoefficient design; };
    const Case cases[] = {{FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 40, 21600.0, 44100.0)},
                          {FILTER_TYPE_IIR, Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 39, 500.0, 44100.0)},
                          {FILTER_TYPE_FIR, Fir(FIR_LOW_PASS, 99, 21600.0, 0.0, 44100.0, 90.0)}};
    std::vector<short> noiseThenSilence(44100, 0);
    unsigned seed = 1;
    for (int n = 0; n < 4410; ++n) noiseThenSilence[n] = short((seed = seed * 1103515245u + 12345u) >> 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design.iOrder);
        CDigitalFilter filter(c.type);
        ASSERT_EQ(filter.SetFilter(&c.design), 1);
        const std::vector<short> out = Filtered(filter, noiseThenSilence);
        EXPECT_GT(*std::max_element(out.begin(), out.begin() + 4410), 10000);
        EXPECT_TRUE(std::all_of(out.end() - 4410, out.end(), [](short s) { return s == 0; }));
    }
}

TEST(CDigitalFilterTest, ResetValueStartsTheIirAfresh)
{
    const FilterCoefficient design = Iir(IIR_DESIGN_CHEBYSHEV, IIR_LOW_PASS, 5, 1000.0, 22050.0, 1.0);
    const std::vector<short> input = MakeSine(700.0, 22050, 500, 12000.0);
    CDigitalFilter used(FILTER_TYPE_IIR), fresh(FILTER_TYPE_IIR);
    ASSERT_EQ(used.SetFilter(&design), 1);
    ASSERT_EQ(fresh.SetFilter(&design), 1);
    Filtered(used, input);
    used.ResetValue();
    EXPECT_EQ(Filtered(used, input), Filtered(fresh, input));
}

// Magnitude responses against scipy.signal (butter, cheby1, firwin with a Kaiser window of
// scipy's own kaiser_beta), at 50 frequencies from 30 Hz to 0.45 of the rate, measured on
// sines through Filtering. Tolerance, in linear gain: 1e-4 (-80 dB) for the IIR designs and
// the low- and high-pass FIRs, room for the rounding of the test tone and the truncation of
// the output (the worst seen is 5e-5). The band FIRs scale the low-pass prototype to unity
// before moving it to the band, where firwin scales the finished filter at the band centre
// (DC for a band-stop); the two differ by the prototype's stop-band leakage, up to twice the
// stop-band ripple 10^(-A/20) of the attenuation A, which their tolerance adds (the worst
// seen is half of that). (A band narrower than the window resolves, such as 950 to 1,050 Hz
// with 99 taps, makes that difference large: firwin then gives a shallow notch, ours a
// deep and wide one; see BandStopFirPassesDcAndTakesOutItsBand.)
TEST(CDigitalFilterTest, MagnitudeResponsesEqualScipyDesigns)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"/usr/bin/python3"}));
    struct Case { int type; FilterCoefficient design; std::string reference; double tolerance; };
    const char* iirDesign[] = {"", "butter", "cheby1"};
    const char* firKind[] = {"lowpass", "highpass", "bandpass", "bandstop"};
    std::vector<Case> cases;
    auto addIir = [&](int design, double direction, int order, double cutoff, double rate, double ripple) {
        std::ostringstream reference;
        reference << "iir " << iirDesign[design] << " " << order << " " << (direction > 0 ? "lowpass" : "highpass")
                  << " " << cutoff << " " << rate << " " << ripple;
        cases.push_back({FILTER_TYPE_IIR, Iir(design, direction, order, cutoff, rate, ripple), reference.str(), 1e-4});
    };
    auto addFir = [&](int kind, int order, double first, double second, double rate, double attenuation) {
        std::ostringstream reference;
        reference << "fir " << firKind[kind] << " " << order + 1 << " " << first << " " << second << " " << rate << " "
                  << attenuation;
        const bool band = kind == FIR_BAND_PASS || kind == FIR_BAND_STOP;
        const double tolerance = 1e-4 + (band ? 2.0 * std::pow(10.0, -attenuation / 20.0) : 0.0);
        cases.push_back({FILTER_TYPE_FIR, Fir(kind, order, first, second, rate, attenuation), reference.str(), tolerance});
    };
    addIir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, 50.0, 44100.0, 0.0);
    addIir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 4, 3000.0, 44100.0, 0.0);
    addIir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 5, 200.0, 22050.0, 0.0);
    addIir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 40, 8000.0, 44100.0, 0.0);
    addIir(IIR_DESIGN_CHEBYSHEV, IIR_LOW_PASS, 6, 5000.0, 44100.0, 1.0);
    addIir(IIR_DESIGN_CHEBYSHEV, IIR_HIGH_PASS, 3, 300.0, 16000.0, 0.5);
    addFir(FIR_LOW_PASS, 64, 4000.0, 0.0, 44100.0, 60.0);
    addFir(FIR_LOW_PASS, 99, 5000.0, 0.0, 44100.0, 80.0);
    addFir(FIR_LOW_PASS, 31, 3000.0, 0.0, 22050.0, 30.0);
    addFir(FIR_HIGH_PASS, 50, 1000.0, 0.0, 22050.0, 40.0);
    addFir(FIR_BAND_PASS, 80, 500.0, 2000.0, 16000.0, 55.0);
    addFir(FIR_BAND_PASS, 45, 1000.0, 3000.0, 22050.0, 45.0);
    addFir(FIR_BAND_STOP, 98, 2000.0, 6000.0, 44100.0, 60.0);

    TempDir dir;
    std::ostringstream input;
    std::vector<std::vector<double>> frequencies;
    for (const Case& c : cases) {
        std::vector<double> list;
        const double top = 0.45 * c.design.dSampleRate;
        for (int k = 0; k < 50; ++k) list.push_back(30.0 * std::pow(top / 30.0, k / 49.0));
        input << c.reference << " @";
        for (double f : list) input << " " << f;
        input << "\n";
        frequencies.push_back(list);
    }
    kelm::testing::WriteFileBytes(dir.File("cases.txt"), input.str());
    const kelm::testing::CommandResult scipy = kelm::testing::RunCommand(
        "/usr/bin/python3 " + ShellQuote(std::string(KELM_SOURCE_DIR) + "/lib/audio/tests/scipy_filter_response.py") +
        " " + ShellQuote(dir.File("cases.txt")));
    ASSERT_EQ(scipy.exitCode, 0) << scipy.output;

    std::istringstream lines(scipy.output);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].reference);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream gains(line);
        double worst = 0.0;
        for (double frequency : frequencies[i]) {
            double expected = 0.0;
            ASSERT_TRUE(gains >> expected);
            const double measured = MeasuredGain(cases[i].type, cases[i].design, frequency);
            EXPECT_NEAR(measured, expected, cases[i].tolerance) << "at " << frequency << " Hz";
            worst = std::max(worst, std::abs(measured - expected));
        }
        RecordProperty("worst_" + std::to_string(i), std::to_string(worst));
    }
}

// The recorder's DC removal equals sox's `highpass` (an RBJ biquad, which for Q = 1/sqrt(2)
// is the same bilinear Butterworth design) on real speech, sample for sample within one
// step: sox rounds to the nearest step where we truncate toward zero.
TEST(CDigitalFilterTest, DcRemovalEqualsSoxHighpassOnSpeech)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"sox", "espeak-ng"}));
    TempDir dir;
    std::vector<short> speech =
        kelm::audiotest::MakeSpeech(dir, "Chapter one. The talking book begins here, read slowly.", 44100);
    ASSERT_GT(speech.size(), 44100u);
    for (short& sample : speech) sample = short(std::clamp(sample + 1500, -32768, 32767));  // a DC offset to remove

    const std::vector<short> fromSox =
        kelm::audiotest::SoxProcess(dir, speech, 44100, 44100, "highpass 50 0.70710678q");
    CDigitalFilter filter(FILTER_TYPE_IIR);
    const FilterCoefficient dcRemoval = Iir(IIR_DESIGN_BUTTERWORTH, IIR_HIGH_PASS, 2, 50.0, 44100.0);
    ASSERT_EQ(filter.SetFilter(&dcRemoval), 1);
    const std::vector<short> ours = Filtered(filter, speech);
    ASSERT_EQ(ours.size(), fromSox.size());
    int worst = 0;
    for (size_t n = 0; n < ours.size(); ++n) worst = std::max(worst, std::abs(ours[n] - fromSox[n]));
    RecordProperty("worst_step", worst);
    EXPECT_LE(worst, 1);
}

// Stereo runs each channel through its own filter, whatever the piece size.
TEST(CKelmFilterTest, StereoFiltersEachChannelOnItsOwn)
{
    const FilterCoefficient design = Iir(IIR_DESIGN_BUTTERWORTH, IIR_LOW_PASS, 3, 2000.0, 44100.0);
    const std::vector<short> left = MakeSine(3000.0, 44100, 1000, 15000.0);
    const std::vector<short> right = MakeSine(500.0, 44100, 1000, -9000.0);
    std::vector<short> stereo;
    for (size_t n = 0; n < left.size(); ++n) {
        stereo.push_back(left[n]);
        stereo.push_back(right[n]);
    }
    CDigitalFilter leftFilter(FILTER_TYPE_IIR), rightFilter(FILTER_TYPE_IIR);
    ASSERT_EQ(leftFilter.SetFilter(&design), 1);
    ASSERT_EQ(rightFilter.SetFilter(&design), 1);
    const std::vector<short> expectedLeft = Filtered(leftFilter, left);
    const std::vector<short> expectedRight = Filtered(rightFilter, right);

    CKelmFilter filter;
    ASSERT_EQ(filter.InitFilter(&design, 300, 2), 1);  // smaller than what comes: taken in pieces
    std::vector<short> out = stereo;
    filter.Filtering(out.data(), out.data(), int(out.size()));
    for (size_t n = 0; n < left.size(); ++n) {
        ASSERT_EQ(out[2 * n], expectedLeft[n]) << n;
        ASSERT_EQ(out[2 * n + 1], expectedRight[n]) << n;
    }

    EXPECT_EQ(filter.InitFilter(&design, 300, 3), 0);
    FilterCoefficient broken = design;
    broken.dFirstFreq = 30000.0;
    EXPECT_EQ(filter.InitFilter(&broken, 300, 1), 0);

    // Mono uses the first filter only.
    CKelmFilter mono;
    ASSERT_EQ(mono.InitFilter(&design, 1000, 1), 1);
    std::vector<short> monoOut(left.size());
    mono.Filtering(monoOut.data(), left.data(), int(left.size()));
    EXPECT_EQ(monoOut, expectedLeft);
}

}  // namespace
