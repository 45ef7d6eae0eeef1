# Run before the page is built: the front end's packages come from scripts/bootstrap (npm ci from
# frontend/package-lock.json); without them the build stops here and says so. A package added to
# package.json since the last install counts as missing too.
set(missing)
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vite" OR NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vue-tsc")
  set(missing "vite, vue-tsc")
else()
  file(READ "${FRONTEND_DIR}/package.json" manifest)
  foreach(group dependencies devDependencies)
    string(JSON count ERROR_VARIABLE no_group LENGTH "${manifest}" ${group})
    if(no_group OR count EQUAL 0)
      continue()
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name MEMBER "${manifest}" ${group} ${i})
      if(NOT EXISTS "${FRONTEND_DIR}/node_modules/${name}/package.json")
        list(APPEND missing ${name})
      endif()
    endforeach()
  endforeach()
  list(JOIN missing ", " missing)
endif()
if(missing)
  message(FATAL_ERROR
    "The page cannot be built: ${FRONTEND_DIR}/node_modules is missing or incomplete (${missing}).\n"
    "Run scripts/bootstrap (or `npm ci` in frontend/) and build again.")
endif()
