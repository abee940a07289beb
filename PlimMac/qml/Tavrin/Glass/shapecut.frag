// Cuts its item to a shape: keeps what the source draws where the mask is drawn, at the mask's coverage
// (the shape's smoothed edge included), and nothing elsewhere. Source and mask cover the same rectangle.
#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
};
layout(binding = 1) uniform sampler2D source;
layout(binding = 2) uniform sampler2D mask;

void main() {
    fragColor = texture(source, qt_TexCoord0) * (texture(mask, qt_TexCoord0).a * qt_Opacity);
}
