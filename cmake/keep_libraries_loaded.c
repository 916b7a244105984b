/* Linked into the programs of builds with the leak checker only.
 *
 * The leak checker runs at exit, after the Vulkan loader, GLX and SDL have
 * unloaded the drivers and layers they opened. Blocks that an unloaded
 * library still held in its own globals then look leaked, and the stacks of
 * its real leaks name no library, so no suppression can match them. Libraries
 * stay mapped until exit instead: this dlclose keeps them. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
