#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>

#include "camera/platform/time_zone.h"

namespace camaralumo::platform {
namespace {

// IANA names of the zones the programs use, with their Windows time-zone keys.
struct ZoneKey {
    std::string_view iana;
    const wchar_t* windows;
};
constexpr ZoneKey kZones[] = {
    {"Europe/Madrid", L"Romance Standard Time"},
};

std::int64_t filetime_seconds(const SYSTEMTIME& st) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    ULARGE_INTEGER v{};
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return static_cast<std::int64_t>(v.QuadPart / 10000000ULL);
}

}  // namespace

std::optional<int> zone_utc_offset(std::string_view zone, std::int64_t unix_seconds) {
    const wchar_t* key = nullptr;
    for (const auto& z : kZones) {
        if (z.iana == zone) key = z.windows;
    }
    if (!key) return std::nullopt;

    DYNAMIC_TIME_ZONE_INFORMATION info{};
    bool found = false;
    for (DWORD i = 0; EnumDynamicTimeZoneInformation(i, &info) == ERROR_SUCCESS; ++i) {
        if (std::wcscmp(info.TimeZoneKeyName, key) == 0) {
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;

    // FILETIME counts 100 ns steps since 1601-01-01.
    constexpr std::int64_t kEpochDelta = 11644473600LL;
    ULARGE_INTEGER v{};
    v.QuadPart = static_cast<ULONGLONG>((unix_seconds + kEpochDelta) * 10000000LL);
    FILETIME ft{v.LowPart, v.HighPart};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&ft, &utc)) return std::nullopt;
    // The zone's rules of that year, then the conversion with them: the same
    // as SystemTimeToTzSpecificLocalTimeEx, which Wine does not implement
    // (both calls: Microsoft's timezoneapi.h reference, Windows Vista on).
    // The year asked for is a local one; around New Year the UTC year can be
    // the other, so the conversion is made again with the local year.
    TIME_ZONE_INFORMATION year_rules{};
    WORD year = utc.wYear;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!GetTimeZoneInformationForYear(year, &info, &year_rules)) return std::nullopt;
        if (!SystemTimeToTzSpecificLocalTime(&year_rules, &utc, &local)) return std::nullopt;
        if (local.wYear == year) break;
        year = local.wYear;
    }
    return static_cast<int>(filetime_seconds(local) - filetime_seconds(utc));
}

}  // namespace camaralumo::platform
