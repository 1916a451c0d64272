// A warn handler that collects warnings in a string, pushed for the life
// of one object, so tests can read what seqlib reported.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common.h"

class CapturedWarnings
{
public:
    CapturedWarnings()
    {
        pushWarnHandler(collect);
        text().clear();
    }
    ~CapturedWarnings() { popWarnHandler(); }
    CapturedWarnings(const CapturedWarnings &) = delete;
    CapturedWarnings &operator=(const CapturedWarnings &) = delete;

    const std::string &str() const { return text(); }

private:
    static std::string &text()
    {
        static std::string collected;
        return collected;
    }
    static void collect(const char *format, va_list args)
    {
        if (format == nullptr)
            return;
        char buf[4096];
        vsnprintf(buf, sizeof(buf), format, args);
        text() += buf;
        text() += '\n';
    }
};
