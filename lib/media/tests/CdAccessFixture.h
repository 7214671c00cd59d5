// A CD medium over the scripted disc, with helpers for files and disc times.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/media/CKelmCdAccess.h"
#include "lib/media/tests/ScriptedCDFile.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinTime.h"

class CdAccessFixture : public ::testing::Test {
protected:
    CdAccessFixture() : m_disc(new ScriptedCDFile), m_cd("Q:", std::unique_ptr<CCDFile>(m_disc)) {}

    void OpenDisc() { ASSERT_EQ(m_cd.Open(0, nullptr), 1); }

    IKelmFileStream* Create(const char* name, DWORD access, DWORD disposition)
    {
        return m_cd.CreateFileA(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    /// Writes a whole file through the medium; false when any step fails.
    bool WriteWhole(const char* name, const std::string& bytes)
    {
        IKelmFileStream* file = Create(name, GENERIC_WRITE, CREATE_ALWAYS);
        if (!kelm::media::IsValidStream(file)) return false;
        DWORD written = 0;
        const bool wrote = file->WriteFile(bytes.data(), static_cast<DWORD>(bytes.size()), &written) == 1 &&
                           written == bytes.size();
        return m_cd.CloseHandle(file) == 1 && wrote;
    }

    /// Everything a capture holds, as one text.
    static std::string TraceTextOf(const kelm::platform::TraceCapture& capture)
    {
        std::string text;
        for (const std::string& piece : capture.Lines()) text += piece;
        return text;
    }
    /// Everything traced so far, as one text.
    std::string TraceText() const { return TraceTextOf(m_trace); }
    /// Whether the trace holds the text, given as UTF-8 and looked for as CP932.
    bool Traced(const char* utf8) const
    {
        return TraceText().find(kelm::platform::Utf8ToCp932(utf8)) != std::string::npos;
    }

    static DATETIME_S DiscTime(int year, int month, int day, int hour, int minute, int second, int quarterHours)
    {
        return DATETIME_S{static_cast<BYTE>(year - 1900), static_cast<BYTE>(month), static_cast<BYTE>(day),
                          static_cast<BYTE>(hour),        static_cast<BYTE>(minute), static_cast<BYTE>(second),
                          static_cast<signed char>(quarterHours)};
    }

    static bool SameTime(const DATETIME_S& left, const DATETIME_S& right)
    {
        return left.byYear == right.byYear && left.byMonth == right.byMonth && left.byDay == right.byDay &&
               left.byHour == right.byHour && left.byMinute == right.byMinute && left.bySecond == right.bySecond &&
               left.cUtcOffset == right.cUtcOffset;
    }

    /// The file time of UTC fields (milliseconds 0).
    static FILETIME Utc(int year, int month, int day, int hour, int minute, int second)
    {
        SYSTEMTIME fields{static_cast<WORD>(year),   static_cast<WORD>(month),  0, static_cast<WORD>(day),
                          static_cast<WORD>(hour),   static_cast<WORD>(minute), static_cast<WORD>(second), 0};
        FILETIME time{};
        EXPECT_TRUE(SystemTimeToFileTime(&fields, &time));
        return time;
    }

    static uint64_t Ticks(const FILETIME& time) { return kelm::platform::FileTimeTicks(time); }

    kelm::platform::TraceCapture m_trace;  // outlives the medium, whose closing traces too
    ScriptedCDFile* m_disc;                // owned by m_cd
    CKelmCdAccess m_cd;
};
