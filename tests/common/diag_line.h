// diag_line: recognising the diagnostic lines of the platform layer and the control link,
// which start with the printing function's name and source line ("CyclicGetData.212 ...").
//
//   is_diag(s, func, tail)  whether s is "<func>.<line number><tail>", whatever the number
#pragma once

#include <string>

inline bool is_diag(const std::string &s, const std::string &func, const std::string &tail)
{
    if (s.compare(0, func.size() + 1, func + ".") != 0) return false;
    size_t i = func.size() + 1, digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        i++;
    return i > digits && s.compare(i, std::string::npos, tail) == 0;
}
