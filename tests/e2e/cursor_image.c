/* Prints the pointer's current cursor as seen by the X server, for
 * screenshots that must show it (a screen capture leaves the cursor out):
 * "X Y XHOT YHOT WIDTH HEIGHT NAME" on standard output, and the image as
 * a PAM file (RGB with alpha) at the path given. */
#include <stdio.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cursor_image OUT.pam\n");
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cursor_image: cannot open the display\n");
        return 1;
    }
    int event, error;
    if (!XFixesQueryExtension(display, &event, &error)) {
        fprintf(stderr, "cursor_image: no XFIXES extension\n");
        return 1;
    }
    XFixesCursorImage *cursor = XFixesGetCursorImage(display);
    if (!cursor) {
        fprintf(stderr, "cursor_image: no cursor image\n");
        return 1;
    }
    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", cursor->width,
            cursor->height);
    for (int i = 0; i < cursor->width * cursor->height; i++) {
        unsigned long argb = cursor->pixels[i];
        unsigned char pixel[4] = {(unsigned char)(argb >> 16), (unsigned char)(argb >> 8), (unsigned char)argb,
                                  (unsigned char)(argb >> 24)};
        fwrite(pixel, 1, 4, out);
    }
    fclose(out);
    printf("%d %d %d %d %d %d %s\n", cursor->x, cursor->y, cursor->xhot, cursor->yhot, cursor->width, cursor->height,
           cursor->name && *cursor->name ? cursor->name : "-");
    XFree(cursor);
    XCloseDisplay(display);
    return 0;
}
