# SPDX-License-Identifier: MIT
# The end-to-end tests and the demo play a real video stream that ffmpeg makes during the
# build (scripts/make-demo-stream). Without ffmpeg, or with one built without what the stream
# needs, that would fail halfway through the build: say so now, and name the package.

set(brelvantis_ffmpeg_hint
    "install the Debian package ffmpeg (built with libx264), or configure with -DBRELVANTIS_TESTS=OFF")

find_program(BRELVANTIS_FFMPEG ffmpeg)
find_program(BRELVANTIS_FFPROBE ffprobe)
foreach(tool FFMPEG FFPROBE)
  if(NOT BRELVANTIS_${tool})
    string(TOLOWER ${tool} name)
    message(FATAL_ERROR "The tests need ${name}, which is not found: ${brelvantis_ffmpeg_hint}")
  endif()
endforeach()

# What the stream is made with: the lavfi input device with its testsrc2 and sine sources,
# the libx264 and aac encoders, and the hls muxer. Each listing's line for a feature starts
# with its flags and then names it.
function(brelvantis_require_ffmpeg listing pattern what)
  execute_process(COMMAND ${BRELVANTIS_FFMPEG} -hide_banner ${listing}
                  OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${BRELVANTIS_FFMPEG} has no ${what}, which the tests' video stream "
                        "needs: ${brelvantis_ffmpeg_hint}")
  endif()
endfunction()
brelvantis_require_ffmpeg(-encoders "\n [A-Z.]+ libx264 " "libx264 encoder")
brelvantis_require_ffmpeg(-encoders "\n [A-Z.]+ aac " "aac encoder")
brelvantis_require_ffmpeg(-muxers "\n [D ]E hls " "hls muxer")
brelvantis_require_ffmpeg(-devices "\n D[E ] lavfi " "lavfi input device")
brelvantis_require_ffmpeg(-filters "\n [A-Z.]+ testsrc2 " "testsrc2 source")
brelvantis_require_ffmpeg(-filters "\n [A-Z.]+ sine " "sine source")

# Tests of a kill in the middle of the join (a file size limit), of memory that runs out (an
# address-space limit) and of a full disk (a small file system in a user and mount namespace of
# the test's own, which needs no root) run the program under util-linux's prlimit and unshare.
find_program(BRELVANTIS_PRLIMIT prlimit)
find_program(BRELVANTIS_UNSHARE unshare)
foreach(tool PRLIMIT UNSHARE)
  if(NOT BRELVANTIS_${tool})
    string(TOLOWER ${tool} name)
    message(FATAL_ERROR "The tests need ${name}, which is not found: install the Debian package "
                        "util-linux, or configure with -DBRELVANTIS_TESTS=OFF")
  endif()
endforeach()
