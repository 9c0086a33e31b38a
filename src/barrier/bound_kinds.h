// The sides a bound kind of the internal problem makes finite (0 free, 1 lower, 2 upper, 3 both,
// 4 fixed).
#pragma once

inline bool lowerFinite(int kind) { return kind == 1 || kind == 3 || kind == 4; }
inline bool upperFinite(int kind) { return kind == 2 || kind == 3 || kind == 4; }
