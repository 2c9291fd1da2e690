# Replaces DST with a copy of SRC when SRC exists; otherwise leaves DST alone.
if(EXISTS "${SRC}/index.html")
  file(REMOVE_RECURSE "${DST}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
