#pragma once
// MemorySession: an opened session of the maker's memory service (CloudMemory::Opened). Its own header
// so that the voice call session can keep one without the memory client.
//
// The token is a secret: never log or show it. A plain value; any thread may copy it.

#include "Platform/Clock/Clock.h"

#include <QString>

struct MemorySession {
    QString token;               // the session token the service issued
    QString digest;              // the service's summary of what it remembers (may be empty)
    Platform::TimePoint expires; // when the token stops being valid
    friend bool operator==(const MemorySession&, const MemorySession&) = default;
};
