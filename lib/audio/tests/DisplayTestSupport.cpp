/*
 * Gives display tests something to draw into and something to measure. TestWindowImages registers
 * itself with the canvas, which asks it for a window's bitmap and tells it of releases; one mutex
 * guards the maps behind both. SoxStat and MakeWav run sox to measure and create audio, and
 * KeepPicture saves a bitmap as PNG.
 */
#include "lib/audio/tests/DisplayTestSupport.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace kelm::audiotest {

TestWindowImages::TestWindowImages()
{
    kelm::canvas::SetWindowImages(this);
}

TestWindowImages::~TestWindowImages()
{
    // Unregistered before the bitmaps are deleted, so the canvas cannot be handed one that is
    // already gone.
    kelm::canvas::SetWindowImages(nullptr);
    for (const auto& [window, image] : m_images) DeleteObject(image);
}

HWND TestWindowImages::AddWindow(int width, int height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The handle is just a counter value, so no two windows of one object share it.
    const HWND window = reinterpret_cast<HWND>(m_next++);
    m_images[window] = CreateCompatibleBitmap(nullptr, width, height);
    return window;
}

HBITMAP TestWindowImages::Image(HWND window)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_images.find(window);
    return found == m_images.end() ? nullptr : found->second;
}

int TestWindowImages::Releases(HWND window)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An unknown window gets a new entry of 0, so even this query changes the map and needs the
    // lock.
    return m_releases[window];
}

HBITMAP TestWindowImages::WindowImage(HWND window)
{
    // Image takes the lock; taking it here too would deadlock, as std::mutex is not recursive.
    return Image(window);
}

void TestWindowImages::ImageReleased(HWND window)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_releases[window];
}

SoxAmplitudes SoxStat(const std::string& input, const std::string& effects)
{
    SoxAmplitudes amplitudes;
    // The input goes in unquoted because it may hold options as well as a path, so the caller
    // quotes the path. sox prints its statistics to stderr, hence the redirection.
    const kelm::testing::CommandResult result = kelm::testing::RunCommand("sox " + input + " -n " + effects + " stat 2>&1");
    if (result.exitCode != 0) return amplitudes;
    std::istringstream lines(result.output);
    std::string line;
    int found = 0;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (name.rfind("Maximum amplitude", 0) == 0) amplitudes.maximum = std::stod(line.substr(colon + 1)), ++found;
        if (name.rfind("Minimum amplitude", 0) == 0) amplitudes.minimum = std::stod(line.substr(colon + 1)), ++found;
    }
    // Both figures must have been read; one alone leaves ok false.
    amplitudes.ok = found == 2;
    return amplitudes;
}

std::string MakeWav(const kelm::testing::TempDir& dir, const std::string& name, const std::string& format,
                    const std::string& effects)
{
    const std::string path = dir.File(name);
    // -D turns dithering off, so sox adds no noise of its own. The input is the null file at 8,000
    // Hz, so the sound comes from the effects.
    const auto result = kelm::testing::RunCommand("sox -D -r 8000 -n -r 8000 " + format + " " +
                                                  kelm::testing::ShellQuote(path) + " " + effects + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return path;
}

void KeepPicture(HBITMAP bitmap, const std::string& name)
{
    std::filesystem::create_directories(KELM_TEST_PICTURES);
    const std::string path = std::string(KELM_TEST_PICTURES) + "/" + name;
    EXPECT_TRUE(kelm::canvas::WritePng(bitmap, path.c_str())) << path;
}

}  // namespace kelm::audiotest
