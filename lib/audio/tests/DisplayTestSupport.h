// Helpers for the tests of the audio displays: window images for test window handles, so a
// display's GetDC draws into a picture the test reads back, and sox's amplitude figures.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/canvas/Gdi.h"
#include "platform/testing/TestSupport.h"

namespace kelm::audiotest {

/// Installs itself as the canvas's window image provider for its lifetime and gives each
/// window made by AddWindow a black 32-bit image. Any thread.
class TestWindowImages : public kelm::canvas::IWindowImages {
public:
    TestWindowImages();
    ~TestWindowImages() override;
    TestWindowImages(const TestWindowImages&) = delete;
    TestWindowImages& operator=(const TestWindowImages&) = delete;

    /// A test window handle with an image of width x height.
    HWND AddWindow(int width, int height);
    HBITMAP Image(HWND window);
    /// How many contexts on the window's image were released.
    int Releases(HWND window);

    HBITMAP WindowImage(HWND window) override;
    void ImageReleased(HWND window) override;

private:
    std::mutex m_lock;
    std::map<HWND, HBITMAP> m_images;
    std::map<HWND, int> m_releases;
    uintptr_t m_next = 0x7E570000;
};

/// sox's "Maximum amplitude" and "Minimum amplitude" of an input (sox's input arguments:
/// format options and a path) after `effects` (trim, remix).
struct SoxAmplitudes {
    double maximum = 0;
    double minimum = 0;
    bool ok = false;
};
SoxAmplitudes SoxStat(const std::string& input, const std::string& effects = "");

/// Makes an 8,000 Hz WAV file in `dir` with sox from its output format and effects; its path.
std::string MakeWav(const kelm::testing::TempDir& dir, const std::string& name, const std::string& format,
                    const std::string& effects);

/// Writes a picture for a person to look at into the tests' picture folder.
void KeepPicture(HBITMAP bitmap, const std::string& name);

}  // namespace kelm::audiotest
