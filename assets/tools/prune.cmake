# Removes files from the built asset folders that no source makes any more (a renamed or deleted
# picture), so the tree holds exactly what the sources say. Run by the tapfold_assets target with
# -DOUT_ROOT=... -DLIST=file-with-one-output-per-line.
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${LIST} wanted)
foreach(folder IN ITEMS res-animal PublicRes fonts)
  file(GLOB_RECURSE present LIST_DIRECTORIES false ${OUT_ROOT}/${folder}/*)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST wanted)
      message(STATUS "asset no longer made, removed: ${f}")
      file(REMOVE ${f})
    endif()
  endforeach()
endforeach()
