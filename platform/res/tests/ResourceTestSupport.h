// The fixture plug-ins of the resource tests, loaded for one scope.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/Module.h"

#include "data/ids.h"

namespace kelm::res::testing {

/// A fixture plug-in (ResFixture, ResBroken or ResNone) loaded while it lives.
class FixtureModule {
public:
    explicit FixtureModule(const char* name) : m_path(std::string(KELM_RES_FIXTURES) + "/" + name + ".kvr")
    {
        m_module = LoadLibraryA(m_path.c_str());
        EXPECT_NE(m_module, nullptr) << m_path << ": error " << GetLastError();
    }
    ~FixtureModule()
    {
        if (m_module) FreeLibrary(m_module);
    }
    FixtureModule(const FixtureModule&) = delete;
    FixtureModule& operator=(const FixtureModule&) = delete;

    HMODULE Get() const { return m_module; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    HMODULE m_module = nullptr;
};

}  // namespace kelm::res::testing
