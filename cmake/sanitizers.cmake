# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build when asked for.
if(BRAMBLETON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
