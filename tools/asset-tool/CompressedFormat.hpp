#pragma once

#include <string>

// The name of the compressed format `bytes` start like (PNG, JPEG, Ogg, MP3,
// FLAC, WebP, ZIP), or null. Deflating such a file gains nothing worth an
// inflate at every load, so it is stored. Known by content, whatever the file
// is called.
const char* CompressedFormat(const std::string& bytes);
