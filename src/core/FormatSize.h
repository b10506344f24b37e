#pragma once
// The size texts of the whole program come from one rule: the byte count is
// divided by 1024 until the quotient is below 1024 (never below the smallest
// unit asked for, never beyond TB) and written with the given number of
// decimals right before its unit. A count shown in bytes is a whole number
// followed by "字节".
//   FormatSize(1536, 2)                   -> "1.50KB"
//   FormatSize(1023, 2)                   -> "1023字节"
//   FormatSize(1073741824, 1, SizeUnit::KB) -> "1.0GB"

#include <QString>
#include <QtGlobal>

enum class SizeUnit { Byte = 0, KB = 1, MB = 2, GB = 3, TB = 4 };

QString FormatSize(quint64 bytes, int decimals, SizeUnit smallest = SizeUnit::Byte);
