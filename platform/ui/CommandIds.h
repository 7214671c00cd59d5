// The framework's own command ids: the commands its frame, application and document answer
// (File New, File Open, About, Exit) and the separator of a bar. Only #define lines, so
// resource scripts include it too.
#pragma once

#define ID_SEPARATOR 0
#define ID_FILE_NEW 0xE100
#define ID_FILE_OPEN 0xE101
#define ID_APP_ABOUT 0xE140
#define ID_APP_EXIT 0xE141
