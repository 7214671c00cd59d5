// The exported functions of libquolib32.so: flat forwarders to the library's C++ parts.
#include "speech/textanalysis/quolib32.h"

#include "speech/textanalysis/DictStore.h"

using kelm::speech::DictStore;

extern "C" {

int VMDictSet(const char* basicFolder, const char* userFolder) { return DictStore::Instance().Open(basicFolder, userFolder); }

void VMDictClose(void) { DictStore::Instance().Close(); }

int GetBasicDictPath(char* buffer) { return static_cast<int>(DictStore::Instance().CopyBasicFolder(buffer)); }

int GetUserDictPath(char* buffer) { return static_cast<int>(DictStore::Instance().CopyUserFolder(buffer)); }

void UserDictEnable(int dict) { DictStore::Instance().SetDisabled(dict, false); }

void UserDictDisable(int dict) { DictStore::Instance().SetDisabled(dict, true); }

int GetUserDictEnabled(int dict) { return DictStore::Instance().DisabledFlag(dict); }

void VMUserDictEnable(int dict) { UserDictEnable(dict); }

void VMUserDictDisable(int dict) { UserDictDisable(dict); }

int VMGetUserDictEnabled(int dict) { return GetUserDictEnabled(dict); }

}  // extern "C"
