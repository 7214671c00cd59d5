# Runs windres over every resource script of the source tree (build folders left out): each
# must compile, so a script that only our compiler reads is caught.
file(GLOB_RECURSE scripts LIST_DIRECTORIES false "${SOURCE_DIR}/*.rc")
list(FILTER scripts EXCLUDE REGEX "/(build[^/]*|\\.git)/")
if(NOT scripts)
  message(FATAL_ERROR "no resource scripts found under ${SOURCE_DIR}")
endif()
file(MAKE_DIRECTORY ${WORK})
# IMAGES: the folders of images the build made for scripts, separated by "|".
string(REPLACE "|" ";" image_dirs "${IMAGES}")
set(image_includes)
foreach(dir IN LISTS image_dirs)
  list(APPEND image_includes -I ${dir})
endforeach()
foreach(script IN LISTS scripts)
  get_filename_component(stem ${script} NAME_WE)
  execute_process(
    COMMAND ${WINDRES} --preprocessor=cpp -c 65001 ${image_includes} -I ${SOURCE_DIR} -O res ${script} ${WORK}/${stem}.res
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "windres refuses ${script}:\n${errors}")
  endif()
  message(STATUS "windres reads ${script}")
endforeach()
