#pragma once
// Program text (code page 936) <-> QString, for everything that hands text to Qt: the script
// engine, the window and the toolkit. A text ends at its first zero byte, and a QString read back
// ends at its first U+0000, so a zero never reaches program text either way.

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace dh {

QString AnsiToQString(std::string_view text);
std::string QStringToAnsi(QStringView text);

}  // namespace dh
