# Finds the archive `name` (libX.a) in the cache folder that
# scripts/`script` --prefix names, and sets `var` to its path (NOTFOUND
# when it is not built) and `var`_PREFIX to the folder. Looked for afresh on
# every configure: a new -dev package means another folder in the cache.
function(find_cached_archive var script name)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/${script} --prefix
    OUTPUT_VARIABLE prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  find_library(archive NAMES ${name} PATHS ${prefix}/lib NO_DEFAULT_PATH NO_CACHE)
  set(${var} ${archive} PARENT_SCOPE)
  set(${var}_PREFIX ${prefix} PARENT_SCOPE)
endfunction()
