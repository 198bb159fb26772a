snaprook_e2e(capture test_capture.py)
# Another program holding the clipboard that never answers (tests/system).
set_property(TEST e2e_capture APPEND PROPERTY
  ENVIRONMENT CLIPBOARD_OWNER=$<TARGET_FILE:clipboard_owner>)
