# Start-up: from the start of the start-up sequence to the first frame of the
# main window, with the splash's minimum display time switched off. Needs an
# X display (run it under xvfb-run on a machine without one).
if(TARGET orvo_app)
  orvo_bench(orvo_startup_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/startup_bench.cpp LIBS orvo_app)
endif()
