-- The window of the sprite stress peer: 1280 x 720, no vertical sync.
function love.conf(t)
    t.window.title = "instance stress"
    t.window.width = 1280
    t.window.height = 720
    t.window.vsync = 0
end
