// libsndfile, opened the first time an audio file is read instead of linked: it and its codec
// libraries (FLAC, Vorbis, Opus, MP3) cost every start of the desktop program about 4 ms of
// loading, and only recordings given for testing and the tools read audio files.
//
// The calls keep libsndfile's own types. When the library cannot be loaded, the two opening calls
// return null and strerror(nullptr) says why, as libsndfile itself does for a file it cannot open.
#pragma once

#include <sndfile.h>

namespace kiv::sndfile {

SNDFILE* open(const char* path, int mode, SF_INFO* info);
SNDFILE* open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user);
sf_count_t readf_float(SNDFILE* file, float* frames, sf_count_t count);
int close(SNDFILE* file);
int error(SNDFILE* file);
const char* strerror(SNDFILE* file);

}  // namespace kiv::sndfile
