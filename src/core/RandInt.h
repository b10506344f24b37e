#pragma once
// Random numbers of temporary ids and temporary names.

// A number from a to b - 1 (b > a); a when b <= a. Any thread.
int RandInt(int a, int b);
