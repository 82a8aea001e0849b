# Settings of the browser build (emcmake cmake -DTAPFOLD_WEB=ON), included before the libraries.
# TAPFOLD_WEB_DEPS is the prefix that scripts/web-deps.sh built: SDL2 and its libraries and
# SQLite, static, for WebAssembly.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "TAPFOLD_WEB needs the emscripten toolchain (emcmake cmake ...)")
endif()
if(NOT TAPFOLD_WEB_DEPS OR NOT EXISTS ${TAPFOLD_WEB_DEPS}/.complete)
  message(FATAL_ERROR "TAPFOLD_WEB_DEPS must name the prefix scripts/web-deps.sh built")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${TAPFOLD_WEB_DEPS})
list(PREPEND CMAKE_FIND_ROOT_PATH ${TAPFOLD_WEB_DEPS})

# The writers and the network worker are threads here as on the desktop: every object allows
# shared memory.
add_compile_options(-pthread)
# RapidJSON 1.1.0 trips this C++20 warning under clang.
add_compile_options(-Wno-ambiguous-reversed-operator)
add_link_options(-pthread)

# RapidJSON is headers only: Debian's copy, seen through a folder of its own so that no other
# host header is on the include path.
set(web_json ${CMAKE_BINARY_DIR}/web-include)
file(MAKE_DIRECTORY ${web_json})
if(NOT EXISTS ${web_json}/rapidjson)
  file(CREATE_LINK /usr/include/rapidjson ${web_json}/rapidjson SYMBOLIC)
endif()
set(RAPIDJSON_INCLUDE_DIR ${web_json} CACHE PATH "RapidJSON for the browser build" FORCE)

# SDL2_image decodes PNG and JPEG with the decoder of its own source, but its package file still
# asks for the system libraries of the two formats: stand-ins that link nothing.
foreach(t IN ITEMS PNG::PNG JPEG::JPEG)
  if(NOT TARGET ${t})
    add_library(${t} INTERFACE IMPORTED GLOBAL)
  endif()
endforeach()

# The libraries are installed static only; the game's folders link the plain target names.
foreach(lib IN ITEMS SDL2 SDL2_image SDL2_ttf SDL2_mixer)
  find_package(${lib} REQUIRED CONFIG)
  if(NOT TARGET ${lib}::${lib})
    add_library(${lib}::${lib} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(${lib}::${lib} INTERFACE ${lib}::${lib}-static)
  endif()
endforeach()
