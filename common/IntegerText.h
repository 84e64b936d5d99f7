#pragma once

#include <QStringView>
#include <cstdint>
#include <optional>

// Whole numbers written as text: blanks in front, an optional sign, then decimal digits
// or hexadecimal digits after "$", "x" or "X". Nothing may follow the digits, and the
// value must fit 32 bits signed.
std::optional<std::int32_t> parseInt32(QStringView text);

// As parseInt32, but a conversion failure is a ConversionFailure.
std::int32_t toInt32(QStringView text);
