# The form image, the printer object and the print dialog (offscreen; the
# printer tests print through Qt's PDF output and read pages with pdftocairo).
foreach(suite formimage printers)
  add_executable(${suite}_tests ${suite}_test.cpp)
  target_link_libraries(${suite}_tests PRIVATE snaprook_forms Qt6::PrintSupport GTest::gtest)
  snaprook_settings(${suite}_tests)
  snaprook_gtest(${suite}_tests ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endforeach()
