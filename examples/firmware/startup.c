/* The least a Cortex-M needs: the vector table, .data and .bss set up,
   then main. */
#include <stdint.h>

extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
int main(void);

void reset_handler(void) {
  const uint32_t* from = _sidata;
  uint32_t* to = _sdata;
  while (to < _edata) *to++ = *from++;
  for (to = _sbss; to < _ebss;) *to++ = 0;
  main();
  for (;;) {
  }
}

__attribute__((section(".vectors"), used)) const uintptr_t vectors[16] = {
    (uintptr_t)_estack,
    (uintptr_t)reset_handler,
};
