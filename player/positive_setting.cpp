// Parsing of positive integer settings.
#include "player/positive_setting.h"

namespace synth {

long parsePositiveSetting(const char* text, long cap)
{
    long value = 0;
    if (*text == '\0')
        return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        if (value > cap)
            value = cap; // saturate: the rest of the digits cannot lower it
    }
    return value;
}

} // namespace synth
