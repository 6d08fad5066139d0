// Texts of the report build, as code page 949 bytes (the sources are UTF-8; the
// Korean words are written as escapes so the program's texts stay in the system's
// code page). The Korean reading is beside each.
#pragma once

namespace reporttexts {

// "정보 로딩중 : 시스템 정보 로딩 중"
constexpr char kLoadingSystem[] =
    "\xc1\xa4\xba\xb8 \xb7\xce\xb5\xf9\xc1\xdf : \xbd\xc3\xbd\xba\xc5\xdb \xc1\xa4\xba\xb8 \xb7\xce\xb5\xf9 \xc1\xdf";
// "정보 로딩중 : 드라이브 정보 로딩 중..."
constexpr char kLoadingDrives[] =
    "\xc1\xa4\xba\xb8 \xb7\xce\xb5\xf9\xc1\xdf : \xb5\xe5\xb6\xf3\xc0\xcc\xba\xea \xc1\xa4\xba\xb8 \xb7\xce\xb5\xf9 \xc1\xdf...";
// "정보 로딩중 : " followed by an object or class name
constexpr char kLoadingPrefix[] = "\xc1\xa4\xba\xb8 \xb7\xce\xb5\xf9\xc1\xdf : ";
// "표시할 정보 구성하는 중..."
constexpr char kComposing[] = "\xc7\xa5\xbd\xc3\xc7\xd2 \xc1\xa4\xba\xb8 \xb1\xb8\xbc\xba\xc7\xcf\xb4\xc2 \xc1\xdf...";

// "%2d월%02d일" and "%02d시%02d분"
constexpr char kShortDate2Format[] = "%2d\xbf\xf9%02d\xc0\xcf";
constexpr char kShortTime2Format[] = "%02d\xbd\xc3%02d\xba\xd0";

}  // namespace reporttexts
