// A CD medium for "Q:" over the real disc file system on an emulated CD-RW, or over the
// scripted disc for the failures the emulator cannot make; helpers for files and disc times.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/media/CKelmCdAccess.h"
#include "lib/media/tests/ScriptedCDFile.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinTime.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

/// A blank CD-RW for a new emulated drive.
inline kelm::platform::EmulatedIdentity EmulatedCdRw()
{
    kelm::platform::EmulatedIdentity identity;
    identity.disc = kelm::platform::DiscType::CdRw;
    return identity;
}

/// Helpers over the medium a fixture below holds.
class CdMediumHelpers : public ::testing::Test {
protected:
    virtual CKelmCdAccess& Medium() = 0;

    IKelmFileStream* Create(const char* name, DWORD access, DWORD disposition)
    {
        return Medium().CreateFileA(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    /// Writes a whole file through the medium; false when any step fails.
    bool WriteWhole(const char* name, const std::string& bytes)
    {
        IKelmFileStream* file = Create(name, GENERIC_WRITE, CREATE_ALWAYS);
        if (!kelm::media::IsValidStream(file)) return false;
        DWORD written = 0;
        const bool wrote = file->WriteFile(bytes.data(), static_cast<DWORD>(bytes.size()), &written) == 1 &&
                           written == bytes.size();
        return Medium().CloseHandle(file) == 1 && wrote;
    }

    /// The whole file read back through the medium; "(not opened)" when it does not open.
    std::string ReadWhole(const char* name)
    {
        IKelmFileStream* file = Create(name, GENERIC_READ, OPEN_EXISTING);
        if (!kelm::media::IsValidStream(file)) return "(not opened)";
        std::string all, piece(7000, '\0');
        DWORD read = 0;
        while (file->ReadFile(piece.data(), DWORD(piece.size()), &read) == 1 && read != 0) all.append(piece.data(), read);
        EXPECT_EQ(Medium().CloseHandle(file), 1);
        return all;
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
};

/// The medium over the real disc file system on an emulated CD-RW in drive Q:, blank at
/// start.
class EmulatedCdFixture : public CdMediumHelpers {
protected:
    EmulatedCdFixture() { std::filesystem::create_directories(m_work.File("work")); }
    CKelmCdAccess& Medium() override { return m_cd; }

    void OpenDisc() { ASSERT_EQ(m_cd.Open(3, nullptr), 1); }

    kelm::disc::testing::IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    kelm::disc::testing::SwitchScope m_scope{kelm::disc::testing::Ini(0)};
    kelm::testing::ScopedEmulatedDrive m_drive{'Q', m_work.File("disc"), EmulatedCdRw()};
    CKelmCdAccess m_cd{"Q:", m_work.File("work").c_str()};
};

/// The medium over the scripted disc: only for what the emulated drive cannot do.
class CdAccessFixture : public CdMediumHelpers {
protected:
    CdAccessFixture() : m_disc(new ScriptedCDFile), m_cd("Q:", std::unique_ptr<CCDFile>(m_disc)) {}
    CKelmCdAccess& Medium() override { return m_cd; }

    void OpenDisc() { ASSERT_EQ(m_cd.Open(0, nullptr), 1); }

    ScriptedCDFile* m_disc;  // owned by m_cd
    CKelmCdAccess m_cd;
};
