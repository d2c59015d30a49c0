# The strict plan schema: src/prompt/plan_schema.json is checked in and is what the program embeds,
# byte for byte. It is made from the compact description src/prompt/plan_schema.desc by the tool
# make_plan_schema (scripts/make_plan_schema.cpp), built here from what the build already has.
# After editing the description: cmake --build build --target plan_schema, and commit both files.
set(TESSARIN_PLAN_SCHEMA_DESC ${CMAKE_SOURCE_DIR}/src/prompt/plan_schema.desc)
set(TESSARIN_PLAN_SCHEMA ${CMAKE_SOURCE_DIR}/src/prompt/plan_schema.json)

add_executable(make_plan_schema scripts/make_plan_schema.cpp)
target_link_libraries(make_plan_schema PRIVATE nlohmann_json::nlohmann_json)

add_custom_target(plan_schema
  COMMAND make_plan_schema ${TESSARIN_PLAN_SCHEMA_DESC} ${TESSARIN_PLAN_SCHEMA}
  COMMENT "Writing src/prompt/plan_schema.json from its description")

set(TESSARIN_PLAN_SCHEMA_TEXT ${CMAKE_BINARY_DIR}/generated/plan_schema_text.cpp)
add_custom_command(OUTPUT ${TESSARIN_PLAN_SCHEMA_TEXT}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TESSARIN_PLAN_SCHEMA} -DOUTPUT=${TESSARIN_PLAN_SCHEMA_TEXT}
          -DNAMESPACE=tessarin::prompt -DFUNCTION=embedded_plan_schema
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  DEPENDS ${TESSARIN_PLAN_SCHEMA} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding the plan schema")
target_sources(tessarin_prompt PRIVATE ${TESSARIN_PLAN_SCHEMA_TEXT})

# The checked-in file must be what the description gives.
add_test(NAME plan_schema_matches_description
         COMMAND make_plan_schema --check ${TESSARIN_PLAN_SCHEMA_DESC} ${TESSARIN_PLAN_SCHEMA})
set_tests_properties(plan_schema_matches_description PROPERTIES LABELS prompt)
if(TARGET test_prompt)
  add_dependencies(test_prompt make_plan_schema)
endif()
if(TARGET check)
  add_dependencies(check make_plan_schema)
endif()

# A sanity check of the document with a real JSON Schema validator from npm (Ajv). Its package lives in
# the build tree; `make test` installs it (target plan_schema_check_tools), and until then the test
# reports itself skipped. The sanitizer builds leave it to the main one: it runs no code of ours.
find_program(TESSARIN_NODE node)
if(TESSARIN_NODE AND TESSARIN_NPM AND NOT TESSARIN_SANITIZE)
  set(check_dir ${CMAKE_SOURCE_DIR}/tests/prompt/ajv)
  set(npm_dir ${CMAKE_BINARY_DIR}/npm/plan_schema_check)
  # Installed once per package-lock change, so the check runs in every `make test`.
  tessarin_npm_install(npm_stamp ${check_dir} ${npm_dir} "Installing the npm packages of the plan schema check")
  add_custom_target(plan_schema_check_tools DEPENDS ${npm_stamp})
  if(TARGET check)
    add_dependencies(check plan_schema_check_tools)
  endif()
  add_test(NAME plan_schema_accepted_by_ajv
           COMMAND ${TESSARIN_NODE} ${check_dir}/check_plan_schema.cjs ${TESSARIN_PLAN_SCHEMA})
  set_tests_properties(plan_schema_accepted_by_ajv PROPERTIES
    LABELS prompt SKIP_RETURN_CODE 77 ENVIRONMENT NODE_PATH=${npm_dir}/node_modules)
endif()
