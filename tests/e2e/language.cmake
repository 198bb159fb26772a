if(TARGET grabstow)
  snaprook_e2e(language test_language.py)
endif()
