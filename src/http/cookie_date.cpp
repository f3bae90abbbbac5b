/*
 * Reads a cookie's expiry date in one pass over its text and returns it as seconds since 1970. The
 * text is cut into tokens at delimiters, and each token is offered to the time, day, month and
 * year still missing; a token that fits none is dropped. Only then is a short year widened, the
 * whole date checked against the calendar and the result counted out in days. The helpers keep no
 * state between calls.
 */
#include "http/cookie_date.h"

#include "platform/ascii.h"

namespace kvx {
namespace {

// The colon (0x3A) lies between the ranges, so "08:49:37" stays one token, while the hyphen is
// inside them, so "06-Nov-94" gives three.
bool IsDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of min to max digits at the token's start, followed by its end or a non-digit.
bool LeadingNumber(std::string_view token, size_t min, size_t max, int& value, size_t& used) {
    size_t n = 0;
    value = 0;
    while (n < token.size() && IsDigit(token[n])) {
        // One digit too many fails the token instead of cutting it: "1994" is refused as a day
        // (max 2) and so remains free to be the year.
        if (n == max) return false;
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    used = n;
    return n >= min;
}

// hh:mm:ss, each one or two digits, then anything that does not start with a digit.
bool ReadTime(std::string_view token, int& hour, int& minute, int& second) {
    // The fields are written even when a later one fails: "06" sets hour to 6 and then returns
    // false. A later time token overwrites all three, and without one the date is refused.
    int* fields[] = {&hour, &minute, &second};
    for (int i = 0; i < 3; ++i) {
        size_t used;
        if (!LeadingNumber(token, 1, 2, *fields[i], used)) return false;
        token.remove_prefix(used);
        if (i < 2) {
            if (token.empty() || token.front() != ':') return false;
            token.remove_prefix(1);
        }
    }
    return true;
}

// Only the first three letters count, so "November" gives 11 as "Nov" does; 0 means no month.
int MonthOf(std::string_view token) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) {
        if (StartsWithNoCase(token, kMonths[i])) return i + 1;
    }
    return 0;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before. For 1970-01-01 this gives year 1969, era 4, yearOfEra 369,
    // dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<int64_t> CookieDateSeconds(std::string_view text) {
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !IsDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        const std::string_view token = text.substr(start, pos - start);
        if (token.empty()) continue;
        // Each token fills the first of the four parts, in this order, that it can be.
        int value;
        size_t used;
        if (!foundTime && ReadTime(token, hour, minute, second)) {
            foundTime = true;
        } else if (!foundDay && LeadingNumber(token, 1, 2, value, used)) {
            foundDay = true;
            day = value;
        } else if (!foundMonth && MonthOf(token) != 0) {
            foundMonth = true;
            month = MonthOf(token);
        } else if (!foundYear && LeadingNumber(token, 2, 4, value, used)) {
            foundYear = true;
            year = value;
        }
    }
    // 94 becomes 1994 and 5 becomes 2005. A year never found becomes 2000 here, which is why the
    // found flags are tested next.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    if (day > DaysInMonth(year, month)) return std::nullopt;
    // No zone is read, so the time counts as UTC. 6 November 1994, 08:49:37 is day 9075, giving
    // 784080000 + 28800 + 2940 + 37 = 784111777.
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace kvx
