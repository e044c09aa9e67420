# No thread-local object in the sources needs a destructor: scalars and
# pointers, or class types asserted trivially destructible where they are
# declared (tools/check-thread-local.sh reads every source).
add_test(NAME thread_local_check
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-thread-local.sh ${PROJECT_SOURCE_DIR})
# Every exported function of the crypto library's signing, certificate and
# PSE part watches OpenSSL's failed allocations from its start
# (tools/check-alloc-watch.sh reads their sources).
add_test(NAME zcr_alloc_watch_check
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-alloc-watch.sh ${PROJECT_SOURCE_DIR})
# No failure path of the crypto library or the TLS layer makes a text that
# can throw where nothing catches it (tools/check-noexcept-texts.sh reads
# their sources).
add_test(NAME zcr_noexcept_text_check
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-noexcept-texts.sh ${PROJECT_SOURCE_DIR})
