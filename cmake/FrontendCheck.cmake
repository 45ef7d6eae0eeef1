# Run before the page is built: the front end's packages come from scripts/bootstrap (npm ci from
# frontend/package-lock.json); without them the build stops here and says so.
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vite" OR NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vue-tsc")
  message(FATAL_ERROR
    "The page cannot be built: ${FRONTEND_DIR}/node_modules is missing or incomplete.\n"
    "Run scripts/bootstrap (or `npm ci` in frontend/) and build again.")
endif()
