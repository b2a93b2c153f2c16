# SPDX-License-Identifier: GPL-2.0-or-later
# The version a build carries: the programs' --version, the JSON document,
# the manual pages and the Debian package all take it from here.
#
# A release is the commit that signs the top entry of doc/changelog (its
# " -- NAME  DATE" line), whose version is project()'s. A build at that
# commit, and a build without git (a source archive), carries the release's
# version as it is. A build from a later commit carries RELEASE+gitN.HASH,
# N the commits since the release and HASH the commit's abbreviated hash:
# Debian's order puts it after the release and after every build of an
# earlier commit, and before the next release, so that an install sees a
# new version on each commit. A shallow clone that lacks the release's
# commit cannot count: it gives RELEASE+git0.HASH, after the release but
# before every counted build, and says so.
#
# In a build, include() this file and call kelvaro_version(). To print the
# version of a source tree, as the tests do:
#   cmake -DSOURCE_DIR=DIR -P cmake/version.cmake
cmake_policy(VERSION 3.25)

# kelvaro_version(<source dir> <release version> <variable>) sets <variable>
# to the version, <variable>_COMMIT to the commit's full hash and
# <variable>_DATE to its date in the changelog's form when the build is
# from a commit after the release (both empty otherwise), and
# <variable>_SINCE to the number of commits since the release ("" when not
# known).
function(kelvaro_version source_dir release out)
  set(version ${release})
  set(commit "")
  set(date "")
  set(since "")
  find_program(KELVARO_GIT git)
  # Only the repository whose top is the source tree counts: a source
  # archive unpacked inside another repository has no history of its own.
  set(top "")
  if(KELVARO_GIT)
    execute_process(
        COMMAND ${KELVARO_GIT} -C ${source_dir} rev-parse --show-toplevel
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        RESULT_VARIABLE failed)
    if(failed)
      set(top "")
    endif()
  endif()
  get_filename_component(real_source ${source_dir} REALPATH)
  if(top)
    get_filename_component(top ${top} REALPATH)
  endif()
  file(STRINGS ${source_dir}/doc/changelog signature REGEX "^ -- "
       LIMIT_COUNT 1)
  if(top STREQUAL real_source AND signature)
    set(git ${KELVARO_GIT} -C ${source_dir})
    # The last commit that changed the number of signature lines like the
    # top one: the commit that signed it. None when it is not committed yet.
    execute_process(
        COMMAND ${git} log -1 --format=%H "-S${signature}" -- doc/changelog
        OUTPUT_VARIABLE signed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(signed)
      execute_process(
          COMMAND ${git} rev-list --count ${signed}..HEAD
          OUTPUT_VARIABLE since OUTPUT_STRIP_TRAILING_WHITESPACE)
      # In a shallow clone the oldest commit it holds seems to add every
      # line, so the count runs from there unless the history goes back
      # past the signing commit.
      execute_process(
          COMMAND ${git} rev-parse --git-path shallow
          OUTPUT_VARIABLE shallow_file OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE ${shallow_file})
        set(shallow_file ${source_dir}/${shallow_file})
      endif()
      if(EXISTS ${shallow_file})
        file(STRINGS ${shallow_file} boundaries)
        if(signed IN_LIST boundaries)
          message(WARNING "kelvaro: this shallow clone lacks the commit that "
                  "signed version ${release}, so the commits since it cannot "
                  "be counted: the version is ${release}+git0 and the hash, "
                  "after ${release} but not in order with other builds "
                  "(git fetch --unshallow gives the history)")
          set(since "")
        endif()
      endif()
      if(NOT since STREQUAL "0")
        execute_process(
            COMMAND ${git} rev-parse HEAD
            OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(
            COMMAND ${git} rev-parse --short=7 HEAD
            OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                    ${git} log -1 --format=%cd
                    "--date=format:%a, %d %b %Y %H:%M:%S %z" HEAD
            OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(since STREQUAL "")
          set(version ${release}+git0.${hash})
        else()
          set(version ${release}+git${since}.${hash})
        endif()
      endif()
    endif()
  endif()
  set(${out} ${version} PARENT_SCOPE)
  set(${out}_COMMIT ${commit} PARENT_SCOPE)
  set(${out}_DATE ${date} PARENT_SCOPE)
  set(${out}_SINCE ${since} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(STRINGS ${SOURCE_DIR}/CMakeLists.txt project_line
       REGEX "^project\\(kelvaro VERSION " LIMIT_COUNT 1)
  string(REGEX MATCH "VERSION ([0-9.]+)" _ "${project_line}")
  kelvaro_version(${SOURCE_DIR} ${CMAKE_MATCH_1} version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
