// SPDX-License-Identifier: MIT
// Points the program's debug log at a temporary file for the length of a test.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "log.h"

class DebugLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        fDbg = std::tmpfile();
        ASSERT_NE(fDbg, nullptr);
    }

    void TearDown() override
    {
        std::fclose(fDbg);
        fDbg = nullptr;
    }

    // Everything written to the debug log so far.
    static std::string debug_log()
    {
        std::fflush(fDbg);
        std::string text;
        std::rewind(fDbg);
        for (int c; (c = std::fgetc(fDbg)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }
};
