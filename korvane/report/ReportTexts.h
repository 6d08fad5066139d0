// Texts of the report build, in UTF-8 as every text of the code is; they reach
// the wait dialog and the table through utf8::ToAnsi (common/text/Utf8Text.h).
#pragma once

namespace reporttexts {

constexpr char kLoadingSystem[] = "정보 로딩중 : 시스템 정보 로딩 중";
constexpr char kLoadingDrives[] = "정보 로딩중 : 드라이브 정보 로딩 중...";
// Followed by an object or class name.
constexpr char kLoadingPrefix[] = "정보 로딩중 : ";
constexpr char kComposing[] = "표시할 정보 구성하는 중...";

// The formats of "SHORTDATE2" and "SHORTTIME2".
constexpr char kShortDate2Format[] = "%2d월%02d일";
constexpr char kShortTime2Format[] = "%02d시%02d분";

}  // namespace reporttexts
