// Capture-device error texts: one per DirectSound result, and the buffer set-up step as a four-digit code.
#include "engine/capture_errors.h"

#include <cstdio>
#include <cstring>

// Turns a failed capture start-up into message-box text. Device results select a constant string;
// set-up steps are written to the caller's buffer, since most carry a code known only at run time.
const char kCaptureErrorCaption[] = "ソルメト：エラー報告";

namespace {
const char kAllocated[] =
    "全二重をサポートしないサウンドカードであるか、又は優先レベルなどのリソースがほかの呼び出しによって既に使用中であるため、要求は失敗した。\n\nエラーコード = 0001";
const char kInvalidParam[] = "無効なパラメータが関数に渡された。\n\nエラーコード = 0002";
const char kNoAggregation[] = "このオブジェクトはＣＯＭ集合化をサポートしない。\n\nエラーコード = 0003";
const char kOutOfMemory[] =
    "DirectSound サブシステムは、呼び出し元の要求を完了するための十分なメモリを割り当てられなかった。\n\nエラーコード = 0004";
const char kNoCable[] = "ケーブルを接続していません\n\nエラーコード = 0005";
// Must end in four ASCII digits: captureBufferErrorText overwrites them in place.
const char kBufferFailed[] = "録音バッファーが作成出来ませんでした。\n\nエラーコード = 0000";
const char kBufferInvalidParam[] = "無効なパラメータが関数に渡された。\n\nエラーコード = 0100";
const char kBufferOutOfMemory[] =
    "DirectSound サブシステムは、呼び出し元の要求を完了するための十分なメモリを割り当てられなかった。\n\nエラーコード = 0101";
}  // namespace

const char* captureDeviceErrorText(uint32_t result) {
  switch (result) {
    case 0x8878000Au: return kAllocated;
    case 0x80070057u: return kInvalidParam;
    case 0x80040110u: return kNoAggregation;
    case 0x8007000Eu: return kOutOfMemory;
    // Every unlisted result lands here, so the cable text does not prove a cable fault.
    default: return kNoCable;
  }
}

void captureBufferErrorText(int32_t setupStep, char* text, size_t capacity) {
  if (setupStep == 100) {
    snprintf(text, capacity, "%s", kBufferInvalidParam);
  } else if (setupStep == 101) {
    snprintf(text, capacity, "%s", kBufferOutOfMemory);
  } else {
    snprintf(text, capacity, "%s", kBufferFailed);
    size_t length = strlen(text);
    char digits[8];
    // The remainder bounds the number: step 7 gives "0007", 12345 gives "2345".
    snprintf(digits, sizeof digits, "%04d", static_cast<int>(setupStep % 10000));
    // Copies four bytes without a terminator, so the one snprintf wrote still ends the text.
    if (length >= 4) memcpy(text + length - 4, digits, 4);
  }
}
